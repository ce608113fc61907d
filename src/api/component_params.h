// The settings that a codec, filter or container receives at `open`. A component casts them to the family it expects;
// nothing is checked before that. `api/parameter_mapping.h` fills them from a host's parameter list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/codec.h"
#include "api/demuxer.h"
#include "api/muxer.h"
#include "corvana/parameter_names.h"

namespace kovix::codecs {

struct AudioDecoderParams : CodecParams {
    Ref<MediaBuffer> decoderConfig;
};

struct AudioEncoderParams : CodecParams {};

struct AacEncoderParams : AudioEncoderParams {
    int stereoMode = StereoMode::LeftRight;
};

struct MpegAudioEncoderParams : AudioEncoderParams {
    bool forceV1 = false;
    int stereoMode = StereoMode::LeftRight;
};

struct VorbisEncoderParams : AudioEncoderParams {
    double quality = 0.4;
};

struct VideoDecoderParams : CodecParams {
    Ref<MediaBuffer> decoderConfig;
    bool concealDefects = true;
};

struct H264DecoderParams : VideoDecoderParams {
    int maxDecFrameBuffering = -1;  ///< -1 leaves it to the decoder.
};

struct VideoEncoderParams : CodecParams {};

struct Mpeg2EncoderParams : VideoEncoderParams {
    int gopSize = 15;
    int ipDistance = 3;
    int vbvBufferSize = 0;  ///< 0 leaves it to the encoder.
};

struct H265EncoderParams : VideoEncoderParams {
    int profileIdc = 1;
    int levelIdc = 0;
    int tier = 0;
    int64_t hardwareDevice = -1;
    int gopLength = 0;
};

struct VP8EncoderParams : VideoEncoderParams {
    int keyFrameMaxDistance = 100;
    int keyFrameMinDistance = 0;
};

struct DeinterlaceParams : CodecParams {
    int method = DeinterlacingMethod::LineDoubling;
    int threshold = 0;
};

struct FrameRateParams : CodecParams {
    bool realTime = false;
};

struct ResizeParams : CodecParams {
    int interpolationMethod = 0;
    int cropLeft = 0;
    int cropRight = 0;
    int cropTop = 0;
    int cropBottom = 0;
    int padLeft = 0;
    int padRight = 0;
    int padTop = 0;
    int padBottom = 0;
    int padColor = 0;
};

struct VideoOverlayParams : CodecParams {
    int locationX = 0;
    int locationY = 0;
    Ref<MediaBuffer> foregroundBuffer;
    Ref<VideoStreamInfo> foregroundBufferFormat;
    double backgroundAlpha = 0;
    double foregroundAlpha = 0;
    int mode = OverlayMode::Over;
};

struct MpegTsFilterParams : CodecParams {
    std::vector<int> programNumbers;
    std::vector<int> packetIds;
    Ref<Demuxer> demuxer;  ///< The one that feeds the filter.
};

struct Mpeg2DemuxerParams : DemuxerParams {
    bool transportPacketOutput = false;
    bool streamOutput = true;
};

struct Mp4MuxerParams : MuxerParams {
    bool fastStart = false;
    bool useTempFile = false;
    std::wstring tempFileDirectory;  ///< Empty for the system's.
    /// Whether the file is a QuickTime movie (.mov), whose players read its own forms of the sample entries' boxes.
    bool quickTime = false;
};

}  // namespace kovix::codecs
