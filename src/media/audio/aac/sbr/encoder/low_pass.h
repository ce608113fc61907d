// The half-band low-pass filter that takes the encoder's input down to the rate of the AAC core.
#pragma once

#include <array>

namespace kvx::aac::sbr {

/// Taps of the symmetric filter: h[j] = h[kLowPassTaps - 1 - j].
inline constexpr int kLowPassTaps = 64;

/// The first half, from the oldest sample of a window.
// clang-format off
inline constexpr std::array<float, kLowPassTaps / 2> kLowPassHalf = {
     0.0015280478f,  0.0010416151f,  0.0000978229f, -0.0012994115f, -0.0023179566f, -0.0016504339f,  0.0006018736f,
     0.0033271220f,  0.0041710013f,  0.0019462279f, -0.0027258422f, -0.0066026100f, -0.0064221490f, -0.0009162578f,
     0.0068917964f,  0.0115355486f,  0.0082283141f, -0.0025218173f, -0.0143943336f, -0.0181459188f, -0.0085665835f,
     0.0107755614f,  0.0274010506f,  0.0273229852f,  0.0048714275f, -0.0301467255f, -0.0548001900f, -0.0441868864f,
     0.0132769039f,  0.1062585860f,  0.2026062608f,  0.2637601197f,
};
// clang-format on

}  // namespace kvx::aac::sbr
