// The multichannel extension of layer II (ISO/IEC 13818-3, 2.5). The base channels carry a stereo mix, Lo and Ro; up
// to three more channels and a low-frequency one follow where an MPEG-1 decoder sees ancillary data.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "media/audio/mpeg/subband_coding.h"

namespace kvx::mpa {

inline constexpr int kBaseChannels = 2;
inline constexpr int kMaxFullChannels = 5;
/// Among channel numbers, the low-frequency channel.
inline constexpr int kLfeChannel = kMaxFullChannels;
inline constexpr int kMaxChannels = kMaxFullChannels + 1;

/// A frame on the 16-bit scale, by channel number.
using FramePcm = std::array<FrameSamples, kMaxChannels>;

/// The values of `McHeader::surround`.
enum Surround : int { kNoSurround, kMonoSurround, kStereoSurround, kSecondProgramme };

/// The dematrix procedure that leaves all channels as they are.
inline constexpr int kNoMatrixing = 3;

/// mc_header(). Channels are numbered L, R, then those present of C, LS (or S), RS, or of the second programme.
struct McHeader {
    int center = 0;  ///< 1 present, 3 present up to subband 11
    int surround = kNoSurround;
    int lfe = 0;
    int dematrix_procedure = 0;

    /// Calls `field(value, bits)` for each syntax element, to read or to write it.
    template <typename Field>
    void transfer(Field field) {
        int ext_bit_stream_present = 0, unused = 0;
        field(ext_bit_stream_present, 1);
        if (ext_bit_stream_present) field(unused, 8);  // n_ad_bytes
        field(center, 2);
        field(surround, 2);
        field(lfe, 1);
        field(unused, 1);  // audio_mix
        field(dematrix_procedure, 2);
        field(unused, 7);  // the multilingual channels and the copyright identification
    }

    bool has_center() const { return center & 1; }
    int surround_channels() const { return surround == kSecondProgramme ? 0 : surround; }
    /// The channels that are mixed into Lo and Ro, L and R included.
    int matrixed_channels() const { return kBaseChannels + has_center() + surround_channels(); }
    int full_channels() const { return matrixed_channels() + (surround == kSecondProgramme ? 2 : 0); }
    int channels() const { return full_channels() + lfe; }
    int tc_allocation_bits() const;

    uint32_t channel_mask() const;
    /// The channel numbers in the order of the mask's bits.
    std::vector<int> channels_in_mask_order() const;

    /// By what the encoder has scaled a channel, so that the mix can't overload.
    float weight(int channel) const;
    /// The shares of a weighted channel in Lo and Ro.
    std::array<float, kBaseChannels> shares(int channel) const;
};

/// The low-frequency channel is sampled once in this many samples, twelve times a frame.
inline constexpr int kLfeDecimation = 96;
inline constexpr int kLfeTaps = 480;
using LfeSamples = std::array<float, kMaxFrameSamples / kLfeDecimation>;

/// The low-pass filter for both directions, of gain 1.
const std::array<float, kLfeTaps>& lfe_filter();

}  // namespace kvx::mpa
