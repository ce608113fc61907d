// The orthonormal 8x8 discrete cosine transforms of the block-based video codecs, in 16-bit fixed point.
//
// A block is 64 values, row by row; the DC coefficient is 8 times the mean sample. Strides count samples. Nothing needs
// alignment, and a destination may be its source. Blocks of 8-bit pictures and residuals never overflow; other input
// gives meaningless but well-defined results.
//
// The inverse meets the accuracy of IEEE 1180, but a lone DC coefficient need not give a flat block (100 gives 13, with
// 12 in rows 3 and 4): an encoder and its decoder must agree on any shortcut for such blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

KVX_PRIMITIVE(idct8x8_s16, void(const int16_t* src, int16_t* dst));
KVX_PRIMITIVE(idct8x8_s16_inplace, void(int16_t* block));
KVX_PRIMITIVE(idct8x8_s16_strided, void(const int16_t* src, int16_t* dst, ptrdiff_t stride));

/// Samples are clipped to 0..255.
KVX_PRIMITIVE(idct8x8_s16_to_u8, void(const int16_t* src, uint8_t* dst, ptrdiff_t stride));

/// Adds the samples to the 8x8 bytes at `dst`, clipped to 0..255, as `idct8x8_s16` and then a sum of each would.
KVX_PRIMITIVE(idct8x8_s16_add_to_u8, void(const int16_t* src, uint8_t* dst, ptrdiff_t stride));

/// `level` is added to the samples, which are then raised to `low` and lowered to `high`.
KVX_PRIMITIVE(idct8x8_s16_to_u8_level,
              void(const int16_t* src, uint8_t* dst, ptrdiff_t stride, int16_t level, uint8_t low, uint8_t high));

/// Exactly the full transform of the block with all coefficients outside its top-left corner taken as zero.
KVX_PRIMITIVE(idct8x8_s16_4x4, void(const int16_t* src, int16_t* dst));
KVX_PRIMITIVE(idct8x8_s16_inplace_4x4, void(int16_t* block));
KVX_PRIMITIVE(idct8x8_s16_inplace_2x2, void(int16_t* block));
/// As `idct8x8_s16_to_u8_level` of the block with all coefficients outside its top-left 4x4 or 2x2 corner taken as
/// zero.
KVX_PRIMITIVE(idct8x8_s16_4x4_to_u8_level,
              void(const int16_t* src, uint8_t* dst, ptrdiff_t stride, int16_t level, uint8_t low, uint8_t high));
KVX_PRIMITIVE(idct8x8_s16_2x2_to_u8_level,
              void(const int16_t* src, uint8_t* dst, ptrdiff_t stride, int16_t level, uint8_t low, uint8_t high));

/// The inverse transform of a block whose only coefficient is `dc`: each row is flat, at these values.
std::array<int16_t, 8> idct8x8_dc_rows(int16_t dc);

KVX_PRIMITIVE(fdct8x8_s16, void(const int16_t* src, ptrdiff_t stride, int16_t* dst));
KVX_PRIMITIVE(fdct8x8_s16_inplace, void(int16_t* block));

/// No level is subtracted.
KVX_PRIMITIVE(fdct8x8_u8_to_s16, void(const uint8_t* src, ptrdiff_t stride, int16_t* dst));
/// Of src - prediction, as fdct8x8_s16 of the difference.
KVX_PRIMITIVE(fdct8x8_u8_difference_to_s16, void(const uint8_t* src, ptrdiff_t src_stride, const uint8_t* prediction,
                                                 ptrdiff_t prediction_stride, int16_t* dst));

/// fdct8x8_u8_to_s16 of two blocks whose rows lie `stride` apart, such as two neighbours or the blocks of Cb and Cr:
/// `src` and `dst` are pairs of pointers.
KVX_PRIMITIVE(fdct8x8_u8_pair_to_s16, void(const uint8_t* const* src, ptrdiff_t stride, int16_t* const* dst));
/// fdct8x8_u8_difference_to_s16 of two blocks whose samples lie `src_stride` apart and whose predictions lie
/// `prediction_stride` apart, such as two neighbours or the blocks of Cb and Cr: each of the three is a pair of
/// pointers.
KVX_PRIMITIVE(fdct8x8_u8_difference_pair_to_s16,
              void(const uint8_t* const* src, ptrdiff_t src_stride, const uint8_t* const* prediction,
                   ptrdiff_t prediction_stride, int16_t* const* dst));

// For decoding at a smaller size: each result is the mean of 2x2 or 4x4 samples of the inverse transform.

/// Writes 4 rows of 4 values.
void idct8x8_s16_half(const int16_t* src, int16_t* dst);
/// Writes 2 rows of 2 values.
void idct8x8_s16_quarter(const int16_t* src, int16_t* dst);

// In single precision, for samples of more than 8 bits.

void idct8x8_f32(const float* src, float* dst);
void fdct8x8_f32(const float* src, float* dst);

inline void idct8x8_f32_inplace(float* block) {
    idct8x8_f32(block, block);
}

}  // namespace kvx
