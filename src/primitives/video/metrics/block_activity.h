// What encoders measure in a block without a search: its residual, its variation and its detail. Steps count
// elements, not bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

/// difference = a - b
using BlockDifference = void(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step,
                             int16_t* difference, ptrdiff_t difference_step);
KVX_PRIMITIVE(diff_block_8x8_u8, BlockDifference);
KVX_PRIMITIVE(diff_block_16x16_u8, BlockDifference);

/// Any size and sample type, modulo 2^16. Gives the sum of the absolute differences.
template <int Size, typename Sample>
int diff_block(const Sample* a, ptrdiff_t a_step, const Sample* b, ptrdiff_t b_step, int16_t* difference,
               ptrdiff_t difference_step) {
    int sad = 0;
    for (int y = 0; y < Size; ++y, a += a_step, b += b_step, difference += difference_step) {
        for (int x = 0; x < Size; ++x) {
            difference[x] = static_cast<int16_t>(a[x] - b[x]);
            sad += a[x] < b[x] ? b[x] - a[x] : a[x] - b[x];
        }
    }
    return sad;
}
inline constexpr auto diff_block_sad_8x8_u8 = diff_block<8, uint8_t>;
inline constexpr auto diff_block_4x4_u8 = diff_block<4, uint8_t>;
inline constexpr auto diff_block_8x8_u16 = diff_block<8, uint16_t>;
inline constexpr auto diff_block_4x4_u16 = diff_block<4, uint16_t>;

/// The sum of the samples' distances from their rounded mean: an estimate of what intra coding costs.
KVX_PRIMITIVE(compute_mean_abs_deviation_8x8_u8, int(const uint8_t* block, ptrdiff_t step));
KVX_PRIMITIVE(compute_mean_abs_deviation_16x16_u8, int(const uint8_t* block, ptrdiff_t step));
KVX_PRIMITIVE(compute_mean_abs_deviation_16x16_u16, int(const uint16_t* block, ptrdiff_t step));

/// Sums of absolute differences over 14 pairs of rows of a macroblock; the lower one tells the better transform.
struct FrameFieldActivity {
    int frame;  ///< Neighbouring rows within the upper and the lower half.
    int field;  ///< Rows two apart.
};
KVX_PRIMITIVE(compute_frame_field_activity_16x16_u8, FrameFieldActivity(const uint8_t* block, ptrdiff_t step));
KVX_PRIMITIVE(compute_frame_field_activity_16x16_s16, FrameFieldActivity(const int16_t* block, ptrdiff_t step));

/// Whether more than `limit` of the upper left 15x15 samples differ from their right or lower neighbour by more than
/// `threshold`, which is a sample value.
KVX_PRIMITIVE(check_gradient_count_16x16_u8, bool(const uint8_t* block, ptrdiff_t step, int threshold, int limit));
KVX_PRIMITIVE(check_gradient_count_16x16_u16, bool(const uint16_t* block, ptrdiff_t step, int threshold, int limit));

}  // namespace kvx
