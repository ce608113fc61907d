// The power law and the gains of the quantiser that AAC and MPEG audio layer III share:
// x = sign(q) * |q|^(4/3) * 2^(exponent / 4).
#pragma once

#include <array>
#include <cstdint>

#include "primitives/dispatch/primitive_status.h"

namespace kvx {

/// What a quantiser adds to |x|^(3/4) before truncating: less than a half, because the steps of the power law widen
/// upwards, so the rounding that minimises the error of the reconstruction lies below the midpoint.
inline constexpr float kQuantizerRounding = 0.4054f;

/// For loops that dequantise as they go.
class QuantizationTables {
public:
    /// The largest magnitude of layer III: 15 and thirteen linbits.
    static constexpr int kMaxMagnitude = 8206;

    static const QuantizationTables& shared();

    /// sign(q) * |q|^(4/3), for |q| up to kMaxMagnitude.
    float pow43(int q) const { return pow43_[q + kMaxMagnitude]; }

    /// 2^(exponent / 4). An exponent outside -512 to 511 wraps into that range.
    float gain(int exponent) const { return gains_[(static_cast<unsigned>(exponent) + kGains / 2) % kGains]; }

private:
    static constexpr int kGains = 1024;

    QuantizationTables();

    std::array<float, 2 * kMaxMagnitude + 1> pow43_;
    std::array<float, kGains> gains_;
};

/// x = sign(q) * |q|^(4/3), with larger magnitudes taken as kMaxMagnitude. `n` may be 0.
PrimitiveStatus dequantize_pow43_s16f32(const int16_t* q, float* x, int n);

/// gain = 2^((scalefactor - offset) / 4)
PrimitiveStatus scalefactors_to_gains_s16f32(const int16_t* scalefactors, int offset, float* gains, int n);

/// Multiplies the lines from band_offsets[b] up to band_offsets[b + 1] by gains[b].
PrimitiveStatus scale_bands_f32(float* x, const float* gains, const int32_t* band_offsets, int band_count);

/// y = |x|^(3/4)
PrimitiveStatus abs_pow34_f32(const float* x, float* y, int n);

}  // namespace kvx
