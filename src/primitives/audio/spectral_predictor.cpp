/*
 * Estimates each line from its stored lattice state, adds the estimate where the band uses it,
 * then adapts both stages to the resulting value. Bands without prediction adapt too, so their
 * state is current when it is switched on. Stored state is truncated, while the estimate is
 * rounded.
 */
#include "primitives/audio/spectral_predictor.h"

#include <bit>

namespace kvx {
namespace {

constexpr float kAttenuation = 0.953125f;
constexpr float kAdaptation = 0.90625f;
constexpr uint32_t kKeptBits = 0xFFFF0000;

float truncate16(float value) {
    return std::bit_cast<float>(std::bit_cast<uint32_t>(value) & kKeptBits);
}

// Where truncate16 turns 0x3F808000 into 0x3F800000, this gives 0x3F810000.
float round16(float value) {
    return std::bit_cast<float>((std::bit_cast<uint32_t>(value) + 0x8000) & kKeptBits);
}

}  // namespace

float SpectralPredictor::Stage::coefficient() const {
    // A stage just reset has energy 1, so its coefficient is zero.
    return energy >= 2 ? cor * round16(kAttenuation / energy) : 0;
}

void SpectralPredictor::Stage::adapt(float error, float next_r) {
    cor = truncate16(kAdaptation * cor + r * error);
    energy = truncate16(0.5f * (r * r + error * error) + kAdaptation * energy);
    // Both sums above need the old `r`, so it is replaced last.
    r = truncate16(kAttenuation * next_r);
}

void SpectralPredictor::reset(size_t first, size_t step) {
    for (size_t line = first; line < lines_.size(); line += step) lines_[line] = {};
}

void SpectralPredictor::predict(std::span<float> spectrum, std::span<const uint16_t> band_offset,
                                std::span<const bool> prediction_used) {
    for (size_t band = 0; band + 1 < band_offset.size(); ++band) {
        for (size_t line = band_offset[band]; line < band_offset[band + 1]; ++line) {
            auto& [first, second] = lines_[line];
            const float k1 = first.coefficient();
            if (prediction_used[band]) spectrum[line] += round16(second.coefficient() * second.r + first.r * k1);

            const float value = spectrum[line];
            // The second stage adapts before the first, because its inputs need `first.r` as it
            // was for the estimate.
            second.adapt(value - first.r * k1, first.r - k1 * value);
            first.adapt(value, value);
        }
    }
}

}  // namespace kvx
