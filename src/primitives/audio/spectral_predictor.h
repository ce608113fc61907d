// The backward-adaptive predictor of AAC Main: a two-stage lattice for each spectral line, which estimates the line
// from its values in the two frames before (ISO/IEC 14496-3, 4.6.7).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kvx {

class SpectralPredictor {
public:
    explicit SpectralPredictor(size_t line_count) : lines_(line_count) {}

    /// Resets the lines `first`, `first + step` and so on.
    void reset(size_t first = 0, size_t step = 1);

    /// Adds the estimate to the bands that use it, and adapts all bands to the result. `band_offset` has the first
    /// line of each band, then the end of the last.
    void predict(std::span<float> spectrum, std::span<const uint16_t> band_offset,
                 std::span<const bool> prediction_used);

private:
    /// Every value keeps only the upper 16 bits of its pattern, so that all decoders stay in step with the encoder.
    struct Stage {
        float r = 0;
        float cor = 0;
        float energy = 1;

        float coefficient() const;
        void adapt(float error, float next_r);
    };

    struct Line {
        Stage first, second;
    };

    std::vector<Line> lines_;
};

}  // namespace kvx
