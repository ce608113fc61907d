// The non-uniform quantiser (ISO/IEC 13818-7, C.7.4). It works on magnitudes that are already raised to the power 3/4.
#pragma once

#include <cstdint>
#include <span>

namespace kvx::aac {

inline constexpr int kMaxScalefactor = 255;

/// The scalefactors that make sense for a run of lines.
struct ScalefactorRange {
    int lowest;   ///< below it a value would exceed kMaxQuantizedValue
    int highest;  ///< from here on every value is zero

    int clamp(int scalefactor) const {
        return scalefactor < lowest ? lowest : scalefactor > highest ? highest : scalefactor;
    }
};

ScalefactorRange aac_quant_gain_range(std::span<const float> magnitudes);

/// The factor by which a magnitude grows when its scalefactor falls by `steps`.
float quantizer_multiplier(int steps);

/// Quantises `magnitudes` and gives each value the sign of its line.
void quantize(std::span<const float> magnitudes, const float* lines, int scalefactor, int16_t* values);

struct QuantizationError {
    float energy;
    bool silent;  ///< every value became zero
};

/// What quantising `lines` at a scalefactor does to them.
QuantizationError aac_quantise_band_error(std::span<const float> magnitudes, const float* lines, int scalefactor);

}  // namespace kvx::aac
