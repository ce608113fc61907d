// Checks the encoder's parameters, and settles the format of its stream.
#pragma once

#include <optional>
#include <vector>

#include "media/audio/mpeg/encoder/framing/mp3_encoder_params.h"
#include "media/audio/mpeg/multichannel.h"

namespace kvx::mpa {

using StereoMode = MP3EncoderParams::StereoMode;

inline constexpr int kMaxBitrateIndex = 14;

struct EncoderSetup {
    FrameHeader header;  ///< Frames differ from it only in their stereo coding and, with `vbr`, in their bit rate.
    std::optional<McHeader> multichannel;
    std::vector<int> input_channels;  ///< the channel number of each interleaved sample
    int upsample_shift = 0;           ///< The stream's sample rate is the input's times two to this power.
    StereoMode stereo_mode = StereoMode::kLeftRight;
    bool vbr = false;
    bool exhaustive_huffman_search = false;
    bool lfe_unfiltered = false;
};

/// kUnsupported for too many channels, kInvalidParams for any other refusal.
Status make_encoder_setup(const MP3EncoderParams& params, EncoderSetup& setup);

/// Has the version and the sampling frequency.
std::optional<FrameHeader> header_for_sample_rate(int sample_rate);

/// For the version and layer of `header`.
std::optional<int> mpa_bitrate_index_lookup(FrameHeader header, int channels, int kbps);

/// In bytes, with the padding slot.
inline size_t padded_frame_size_at(FrameHeader header, int bitrate_index) {
    header.bitrate_index = bitrate_index;
    header.padding_bit = true;
    return header.frame_size();
}

}  // namespace kvx::mpa
