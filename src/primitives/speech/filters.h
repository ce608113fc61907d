// The linear filters of speech coding. The order of a prediction filter is the size of `a` less one.
#pragma once

#include "primitives/speech/frame.h"

namespace kvx::speech {

enum class Overflow { kSaturate, kWrap };

/// 1 / A(z), with coefficients in Q`shift`; `y` may be `x`. `memory` ends with the last output before the block, and
/// what it lacks is zero. Returns whether an output did not fit.
bool filter_lpc_synthesis_s16(ConstSamples a, ConstSamples x, Samples y, ConstSamples memory,
                              Overflow overflow = Overflow::kSaturate, int shift = 12);

/// A(z). It reads the samples before `x`, and outputs wrap.
void filter_lpc_residual_s16(ConstSamples a, ConstSamples x, Samples y);

/// B(z) / A(z) over a subframe, both in Q12, as a perceptual weighting filter A(z / g1) / A(z / g2) is built: it
/// reads the 10 inputs before `x`, and `memory` holds the last 10 outputs. The sum of the zeros wraps to 16 bits, and
/// the outputs saturate.
void filter_lpc_weighting_s16(std::span<const int16_t, kLpcOrder + 1> b, std::span<const int16_t, kLpcOrder + 1> a,
                              ConstSamples x, Samples y, std::span<int16_t, kLpcOrder> memory);

/// The start of the impulse response of numerator(z) / denominator(z), in Q12.
void compute_impulse_response(ConstSamples numerator, ConstSamples denominator, Samples h);

/// A(z / gamma), with gamma in Q`shift`; `weighted` may be `a`.
void weight_lpc_coefficients_s16(ConstSamples a, int16_t gamma, Samples weighted, int shift = 15);

/// 1 - g / z in place, with g in Q15. `memory` is the last input.
void filter_preemphasis_s16(int16_t g, Samples x, int16_t& memory);

/// A synthesis filter of any order up to 30 that remembers its outputs.
class SynthesisMemory {
public:
    ConstSamples past() const { return past_; }
    void remember(ConstSamples outputs);

    /// Filters and remembers.
    void synthesize(ConstSamples a, ConstSamples x, Samples y, Overflow overflow = Overflow::kSaturate);
    /// Filters, and leaves the memory alone. False if an output saturated.
    bool try_synthesis(ConstSamples a, ConstSamples x, Samples y) const;
    /// When an output saturates, all of `excitation`, in which `x` lies, is divided by four and filtered again.
    void synthesize_or_scale_down(ConstSamples a, ConstSamples x, Samples y, Samples excitation);

private:
    std::array<int16_t, kMaxLpcOrder> past_{};
};

/// Two zeros and two poles, with 32-bit feedback.
class Biquad {
public:
    struct Coefficients {
        int shift;       ///< They are in Q12, or in Q13 for an output that is doubled.
        int16_t a1, a2;  ///< The feedback is added.
        int16_t b0, b1, b2;
    };

    explicit Biquad(const Coefficients& coefficients) : c_(coefficients) {}
    void filter(Samples x);

private:
    Coefficients c_;
    int32_t y1_ = 0, y2_ = 0;
    int16_t x1_ = 0, x2_ = 0;
};

/// Cuts below 140 Hz and halves (G.729 3.1).
inline constexpr Biquad::Coefficients kInputHighPass = {12, 7807, -3733, 1899, -3798, 1899};
/// Cuts below 100 Hz and doubles (G.729 4.2.5).
inline constexpr Biquad::Coefficients kOutputHighPass = {13, 15836, -7667, 7699, -15398, 7699};

}  // namespace kvx::speech
