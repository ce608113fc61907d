// The inner loop of the polyphase resampler: one phase's taps applied to all the windows that have that phase.
#pragma once

#include <cstddef>
#include <span>

#include "primitives/dispatch/primitive.h"

namespace kvx {

/// sums[w] = the sum over i of taps[i] * samples[w * window_step + i], in double precision. The order of the additions
/// depends only on the number of taps.
KVX_PRIMITIVE(filter_windows_f64,
              void(const double* samples, ptrdiff_t window_step, std::span<const float> taps, std::span<double> sums));

/// sums[w] = the sum over i < `tap_count` of taps[w][i] * windows[w][i], each in the order of `filter_windows_f64`:
/// windows of unlike phases, which share no taps, filtered side by side.
KVX_PRIMITIVE(filter_phases_f64, void(std::span<const double* const> windows, std::span<const float* const> taps,
                                      size_t tap_count, std::span<double> sums));

}  // namespace kvx
