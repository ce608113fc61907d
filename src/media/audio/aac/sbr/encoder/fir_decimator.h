// The encoder's 2:1 decimator once more, as a filter with a delay line of its own over the FIR state of the vector
// primitives. It gives what InputBuffer::sbr_downsample_2to1 gives, but for the rounding of sums taken in another
// order.
#pragma once

#include <span>
#include <vector>

#include "media/audio/aac/sbr/encoder/input_buffer.h"
#include "primitives/signal/fir.h"

namespace kvx::aac::sbr {

class FirDecimator {
public:
    FirDecimator();

    /// Filters a frame of new input at the full rate and keeps every second output, beginning with the first.
    /// kWrongState after release().
    PrimitiveStatus decimate(std::span<const float, InputBuffer::kLength> input, std::span<float, kFrameLength> core);

    /// Gives back the taps, the delay line and the scratch of the filter.
    void release();

private:
    FirState<float> state_;
    std::vector<float> filtered_;
};

}  // namespace kvx::aac::sbr
