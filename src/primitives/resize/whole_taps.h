// Where the horizontal pass of a four-tap float filter sums 8-bit samples exactly. Weights that are whole multiples of
// 1/128 below 1 in size, as the cubic's are a quarter of a sample on, make each product of a sample and a weight, and
// each sum of such products, exact in single precision: the integer sums of the samples times 128 times the weights,
// divided by 128, are then the very floats that the filter gives. Vector forms sum them with byte multiplies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/memory/aligned_memory.h"

namespace kvx::resize {

/// 128 times the weights of `count` samples, the four of each sample side by side; `weights` holds a run of `count`
/// for each tap. Empty where a weight is no whole multiple of 1/128 below 1 in size, or where the products of the
/// first two taps, or of the last two, could sum beyond 16 bits.
AlignedVector<int8_t> whole_tap_weights(const float* weights, size_t count);

}  // namespace kvx::resize
