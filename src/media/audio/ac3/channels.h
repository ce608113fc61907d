// The channels of AC-3 and their arrangements (ATSC A/52 Table 5.8).
#pragma once

#include <array>

#include "media/audio/ac3/headers/sync_frame_header.h"

namespace kvx::ac3 {

/// The coefficients of a block, and the new samples that it gives.
inline constexpr int kBlockSamples = 256;

inline constexpr int kMaxFullChannels = 5;
// Among coded channels, behind the full-bandwidth ones.
inline constexpr int kLfeChannel = 5;
inline constexpr int kCouplingChannel = 6;
/// The channels that can be heard.
inline constexpr int kMaxChannels = 6;

/// The values of acmod that have rules of their own.
inline constexpr int kDualMono = 0;
inline constexpr int kMono = 1;
inline constexpr int kStereo = 2;
inline constexpr int kThreeFrontTwoSurround = 7;

constexpr int front_channels(int acmod) {
    return acmod == kMono ? 1 : 2 + (acmod & 1);
}

constexpr int surround_channels(int acmod) {
    return acmod < 4 ? 0 : acmod / 2 - 1;
}

using Coefficients = std::array<float, kBlockSamples>;

}  // namespace kvx::ac3
