// The settings of the MPEG audio encoder.
#pragma once

#include "media/core/codec.h"

namespace kvx {

/// The channels, their mask and the sample rate are those of `input`, the bit rate that of `output`. Only layer II
/// takes more than two channels.
struct MP3EncoderParams : AudioCodecParams {
    KVX_CLASS_IDENTITY(MP3EncoderParams, AudioCodecParams);

    enum class StereoMode : unsigned {
        kSingleChannel,
        kLeftRight,
        kMidSide,  ///< layer III only
        kJoint,    ///< by frame: mid/side in layer III, intensity stereo in layer II
    };

    StereoMode stereoMode = StereoMode::kLeftRight;
    int layer = 3;
    bool vbr = false;  ///< layer III only: each frame as large as it needs, around the bit rate
    bool exhaustiveHuffmanSearch = false;
    bool forceMpeg1 = false;  ///< raises the lower sample rates to those of MPEG-1
    int dematrixProcedure = 0;
    bool lfeUnfiltered = false;
};

}  // namespace kvx
