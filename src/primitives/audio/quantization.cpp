/*
 * Converts between quantised integers and spectral values: table lookups give the 4/3 power and
 * the quarter-step gains, and square roots give the inverse 3/4 power. The tables are built once,
 * on the first call that needs them, and are only read afterwards. Each array function checks its
 * pointers, then its count, before writing anything; of these only dequantisation accepts a count
 * of zero.
 */
#include "primitives/audio/quantization.h"

#include <algorithm>
#include <cmath>

namespace kvx {

const QuantizationTables& QuantizationTables::shared() {
    static const QuantizationTables tables;
    return tables;
}

QuantizationTables::QuantizationTables() {
    for (int q = 0; q <= kMaxMagnitude; ++q) {
        const auto power = static_cast<float>(std::pow(q, 4.0 / 3));
        // At q = 0 both writes hit the middle entry, so the positive one must come second to leave
        // +0 there rather than -0.
        pow43_[kMaxMagnitude - q] = -power;
        pow43_[kMaxMagnitude + q] = power;
    }
    for (int i = 0; i < kGains; ++i) gains_[i] = static_cast<float>(std::exp2((i - kGains / 2) / 4.0));
}

PrimitiveStatus dequantize_pow43_s16f32(const int16_t* q, float* x, int n) {
    if (!q || !x) return PrimitiveStatus::kNullPointer;
    if (n < 0) return PrimitiveStatus::kBadSize;
    constexpr int kLimit = QuantizationTables::kMaxMagnitude;
    const QuantizationTables& tables = QuantizationTables::shared();
    // An int16_t reaches 32767, far past the table's ends, so the clamp is what keeps the index in
    // range.
    for (int i = 0; i < n; ++i) x[i] = tables.pow43(std::clamp<int>(q[i], -kLimit, kLimit));
    return PrimitiveStatus::kOk;
}

PrimitiveStatus scalefactors_to_gains_s16f32(const int16_t* scalefactors, int offset, float* gains, int n) {
    if (!scalefactors || !gains) return PrimitiveStatus::kNullPointer;
    if (n <= 0) return PrimitiveStatus::kBadSize;
    const QuantizationTables& tables = QuantizationTables::shared();
    for (int i = 0; i < n; ++i) gains[i] = tables.gain(scalefactors[i] - offset);
    return PrimitiveStatus::kOk;
}

PrimitiveStatus scale_bands_f32(float* x, const float* gains, const int32_t* band_offsets, int band_count) {
    if (!x || !gains || !band_offsets) return PrimitiveStatus::kNullPointer;
    if (band_count <= 0) return PrimitiveStatus::kBadSize;
    for (int band = 0; band < band_count; ++band) {
        const float gain = gains[band];
        // Needs band_count + 1 offsets; a band whose two offsets are equal changes nothing.
        for (int line = band_offsets[band]; line < band_offsets[band + 1]; ++line) x[line] *= gain;
    }
    return PrimitiveStatus::kOk;
}

PrimitiveStatus abs_pow34_f32(const float* x, float* y, int n) {
    if (!x || !y) return PrimitiveStatus::kNullPointer;
    if (n <= 0) return PrimitiveStatus::kBadSize;
    // Square roots are exactly rounded on every processor; in double precision two of them are as good as pow.
    for (int i = 0; i < n; ++i) {
        // For 16 the inner root is 4, the product 64 and the outer root 8, which is 16^(3/4).
        const double magnitude = std::abs(x[i]);
        y[i] = static_cast<float>(std::sqrt(magnitude * std::sqrt(magnitude)));
    }
    return PrimitiveStatus::kOk;
}

}  // namespace kvx
