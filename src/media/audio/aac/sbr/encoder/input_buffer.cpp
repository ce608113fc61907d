#include "media/audio/aac/sbr/encoder/input_buffer.h"

#include <algorithm>

namespace kvx::aac::sbr {
namespace {

constexpr int kTaps = 64;

/// The first half of a symmetric low-pass filter.
// clang-format off
constexpr float kLowPass[kTaps / 2] = {
     0.0015280478f,  0.0010416151f,  0.0000978229f, -0.0012994115f, -0.0023179566f, -0.0016504339f,  0.0006018736f,
     0.0033271220f,  0.0041710013f,  0.0019462279f, -0.0027258422f, -0.0066026100f, -0.0064221490f, -0.0009162578f,
     0.0068917964f,  0.0115355486f,  0.0082283141f, -0.0025218173f, -0.0143943336f, -0.0181459188f, -0.0085665835f,
     0.0107755614f,  0.0274010506f,  0.0273229852f,  0.0048714275f, -0.0301467255f, -0.0548001900f, -0.0441868864f,
     0.0132769039f,  0.1062585860f,  0.2026062608f,  0.2637601197f,
};
// clang-format on

}  // namespace

std::span<float, InputBuffer::kLength> InputBuffer::next_frame() {
    std::shift_left(samples_.begin(), samples_.end(), kLength);
    return std::span(samples_).last<kLength>();
}

void InputBuffer::sbr_downsample_2to1(std::span<float, kFrameLength> core) const {
    std::ranges::fill(core, 0.0f);
    for (int tap = 0; tap < kTaps / 2; ++tap) {
        const float* newer = &samples_[kDelay - tap];
        const float* older = &samples_[kDelay - (kTaps - 1 - tap)];
        for (int i = 0; i < kFrameLength; ++i) core[i] += kLowPass[tap] * (newer[2 * i] + older[2 * i]);
    }
}

}  // namespace kvx::aac::sbr
