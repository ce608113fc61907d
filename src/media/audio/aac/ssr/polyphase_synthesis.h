// The inverse polyphase quadrature filter, which merges the four bands of the SSR object type
// (ISO/IEC 14496-3, 4.6.12.3.4).
#pragma once

#include "media/audio/aac/ics_info.h"

namespace kvx::aac::ssr {

inline constexpr int kBands = 4;
inline constexpr int kBandLength = kFrameLength / kBands;

using BandFrame = std::array<float, kBandLength>;

class PolyphaseSynthesis {
public:
    static constexpr int kTaps = 96;

    void merge(const std::array<BandFrame, kBands>& bands, Frame& samples);

private:
    std::array<float, kTaps> tail_{};  ///< what the last frame adds to this one
};

}  // namespace kvx::aac::ssr
