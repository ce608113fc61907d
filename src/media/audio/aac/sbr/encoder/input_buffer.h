// The input of one channel at the full rate. It is halved for the core, and delayed for the SBR analysis so that both
// describe the same moment when they meet in a decoder.
#pragma once

#include <array>
#include <span>

#include "media/audio/aac/headers/syntax_elements.h"

namespace kvx::aac::sbr {

class InputBuffer {
public:
    static constexpr int kLength = 2 * kFrameLength;

    /// Moves on by a frame, and gives the room for it.
    std::span<float, kLength> next_frame();

    void sbr_downsample_2to1(std::span<float, kFrameLength> core) const;
    const float* delayed_frame() const { return samples_.data(); }

private:
    static constexpr int kDelay = 2464;

    std::array<float, kDelay + kLength> samples_{};
};

}  // namespace kvx::aac::sbr
