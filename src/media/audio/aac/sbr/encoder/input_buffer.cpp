/*
 * Slides a window over the input, keeping the past samples that the filter and the delay need
 * ahead of the new frame.
 */
#include "media/audio/aac/sbr/encoder/input_buffer.h"

#include <algorithm>

#include "media/audio/aac/sbr/encoder/low_pass.h"

namespace kvx::aac::sbr {

std::span<float, InputBuffer::kLength> InputBuffer::next_frame() {
    std::shift_left(samples_.begin(), samples_.end(), kLength);
    return std::span(samples_).last<kLength>();
}

void InputBuffer::sbr_downsample_2to1(std::span<float, kFrameLength> core) const {
    std::ranges::fill(core, 0.0f);
    for (int tap = 0; tap < kLowPassTaps / 2; ++tap) {
        // Output 0 reaches from the first new sample back over 63 older ones; equal taps share one
        // multiplication.
        const float* newer = &samples_[kDelay - tap];
        const float* older = &samples_[kDelay - (kLowPassTaps - 1 - tap)];
        for (int i = 0; i < kFrameLength; ++i) core[i] += kLowPassHalf[tap] * (newer[2 * i] + older[2 * i]);
    }
}

}  // namespace kvx::aac::sbr
