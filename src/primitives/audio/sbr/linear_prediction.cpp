/*
 * Solves the two normal equations of second-order linear prediction for one band, and falls back
 * to first order or to zeros where they have no usable solution.
 */
#include "primitives/audio/sbr/high_band.h"

namespace kvx {

SubbandPredictor sbr_lpc_coefficients_complex_f32(const SubbandCovariance& c) {
    constexpr float kRelaxation = 1 - 0x1p-20f;  // keeps the determinant of a pure tone above zero
    constexpr float kMaxSquare = 16;
    const auto square = [](Complex32 z) { return z.real() * z.real() + z.imag() * z.imag(); };

    SubbandPredictor predictor{};
    const float determinant = c.phi22 * c.phi11 - square(c.phi12) * kRelaxation;
    // If the square underflows to zero, alpha1 stays 0 and the next line gives the first-order
    // predictor, -phi01 / phi11.
    if (determinant * determinant > 0) predictor.alpha1 = (c.phi01 * c.phi12 - c.phi02 * c.phi11) * (1 / determinant);
    if (c.phi11 > 0) predictor.alpha0 = -(c.phi01 + predictor.alpha1 * std::conj(c.phi12)) * (1 / c.phi11);
    const bool bounded = square(predictor.alpha0) < kMaxSquare && square(predictor.alpha1) < kMaxSquare;
    // One coefficient out of bounds, or NaN, clears both: 3 + 3i has the square 18 and fails.
    return bounded ? predictor : SubbandPredictor{};
}

}  // namespace kvx
