// The sums and variances of 8x8 blocks, by which the MPEG-2 encoder ranks predictions and drops flat residuals. Steps
// count elements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

struct BlockStatistics {
    int sum = 0;
    int variance = 0;  ///< Rounded down.
};

/// Of 64 values with these sums.
constexpr BlockStatistics statistics_of_64(int sum, int sum_of_squares) {
    return {sum, static_cast<int>((64 * int64_t{sum_of_squares} - int64_t{sum} * sum) >> 12)};
}

KVX_PRIMITIVE(compute_sum_variance_8x8_u8, BlockStatistics(const uint8_t* block, ptrdiff_t step));
/// Stores `a - b` in `difference`, 8 values a row, and gives the statistics of that difference.
KVX_PRIMITIVE(compute_difference_sum_variance_8x8_u8,
              BlockStatistics(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step,
                              int16_t* difference));

/// Of the source minus its prediction at a `halfpel_cost_mode`: two or four blocks, row by row.
using ResidualStatistics = void(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference,
                                ptrdiff_t reference_step, int mode, BlockStatistics* blocks);
KVX_PRIMITIVE(compute_residual_variance_halfpel_16x8_u8, ResidualStatistics);
KVX_PRIMITIVE(compute_residual_variance_halfpel_16x16_u8, ResidualStatistics);

}  // namespace kvx
