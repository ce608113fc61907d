// Brings subsampled components to the resolution of the image.
#pragma once

#include <cstdint>
#include <vector>

#include "primitives/memory/plane.h"

namespace kvx::jpeg {

/// Halved rows (4:2:2) and halved planes (4:2:0) are interpolated with a triangular filter; for any other factors
/// samples are repeated.
template <typename Sample>
class Upsampler {
public:
    /// `band_rows` of the plane make one row of minimum coded units. The filter doesn't look down into the next one.
    Upsampler(Plane<const Sample> plane, int x_factor, int y_factor, int band_rows)
        : plane_(plane),
          x_factor_(x_factor),
          y_factor_(y_factor),
          band_rows_(band_rows),
          row_(plane.width * x_factor) {}

    /// Row `y` of the image, valid until the next call.
    const Sample* row(int y);

private:
    Plane<const Sample> plane_;
    int x_factor_, y_factor_, band_rows_;
    std::vector<Sample> row_;
};

extern template class Upsampler<uint8_t>;
extern template class Upsampler<uint16_t>;

}  // namespace kvx::jpeg
