/*
 * Maps lines to integers at a given scalefactor and measures the error this causes.
 * `aac_quant_gain_range` gives the limits between which quantising makes sense, and
 * `aac_quantise_band_error` quantises into a scratch buffer and decodes again to compare with the
 * original lines.
 */
#include "media/audio/aac/encoder/quantizer.h"

#include <algorithm>
#include <cmath>

#include "media/audio/aac/ics_info.h"
#include "primitives/audio/quantization.h"

namespace kvx::aac {
namespace {

/// The least scalefactor that takes `magnitude` down to `value`.
int scalefactor_for(float magnitude, double value) {
    // One scalefactor step scales a magnitude by 2^(3/16), which makes 16/3 steps per doubling: a
    // ratio of 8 lies 16 steps above the offset. Rounding up keeps the result from exceeding
    // `value`.
    return kScalefactorOffset + static_cast<int>(std::ceil(16.0 / 3 * std::log2(magnitude / value)));
}

}  // namespace

ScalefactorRange aac_quant_gain_range(std::span<const float> magnitudes) {
    float peak = 0;
    for (const float magnitude : magnitudes) peak = std::max(peak, magnitude);
    if (peak == 0) return {0, 0};
    // The upper limit gets one step more, because a peak scaled to exactly 1 - kQuantizerRounding
    // would still become 1.
    return {std::clamp(scalefactor_for(peak, kMaxQuantizedValue), 0, kMaxScalefactor),
            std::clamp(scalefactor_for(peak, 1 - kQuantizerRounding) + 1, 0, kMaxScalefactor)};
}

float quantizer_multiplier(int steps) {
    return static_cast<float>(std::exp2(3.0 / 16 * steps));
}

void quantize(std::span<const float> magnitudes, const float* lines, int scalefactor, int16_t* values) {
    const float multiplier = quantizer_multiplier(kScalefactorOffset - scalefactor);
    for (size_t i = 0; i < magnitudes.size(); ++i)
        values[i] = static_cast<int16_t>(std::copysign(magnitudes[i] * multiplier + kQuantizerRounding, lines[i]));
}

QuantizationError aac_quantise_band_error(std::span<const float> magnitudes, const float* lines, int scalefactor) {
    std::array<int16_t, kFrameLength> values;
    quantize(magnitudes, lines, scalefactor, values.data());

    const QuantizationTables& tables = QuantizationTables::shared();
    const float gain = tables.gain(scalefactor - kScalefactorOffset);
    QuantizationError error{0, true};
    for (size_t i = 0; i < magnitudes.size(); ++i) {
        const float difference = lines[i] - tables.pow43(values[i]) * gain;
        error.energy += difference * difference;
        error.silent = error.silent && values[i] == 0;
    }
    return error;
}

}  // namespace kvx::aac
