/*
 * Computes forward and inverse 8x8 cosine transforms, choosing between AVX2 code, 128-bit x86 code
 * and portable loops. The public functions at the end fix the corner size, stride and clipping,
 * then hand over to the templates in the unnamed namespace. The inverse transforms rows first and
 * columns second; the forward direction runs the other way round, columns then rows. The portable
 * loops collect the 16-bit values between the passes by column and read a block whole before
 * writing any result, which is what lets a block be transformed in place.
 */
#include "primitives/image/dct8x8.h"

#include <algorithm>

#include "primitives/image/dct8x8_avx2_x86.h"
#include "primitives/image/dct8x8_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

using namespace dct8x8;
using Column = std::array<Saturating, 8>;

/// Of the top-left `Corner` x `Corner` coefficients.
template <int Corner>
void inverse_dct(const int16_t* src, int16_t* dst, ptrdiff_t stride) {
#if KVX_HAS_AVX2_FORMS
    // Only the full transform has a 256-bit form; the 4x4 and 2x2 corners go on to the paths below
    // even where AVX2 is available.
    if constexpr (Corner == 8) {
        if (cpu_variant_avx2) return avx2::inverse_dct(src, dst, stride);
    }
#endif
    if constexpr (kVariant >= Variant::kSse3) {
        const auto rows = inverse_dct_x86<Corner>(src);
        for (int y = 0; y < 8; ++y) store16(dst + y * stride, rows[y].lanes);
    } else {
        std::array<Column, 8> columns;
        for (int y = 0; y < 8; ++y) {
            for (int n = 0; n < 4; ++n) {
                // Unsigned sums may wrap, so meaningless input still gives defined results. The
                // rounder of row 0 becomes 65536 >> 11 = 32, half of the 64 by which the column
                // pass divides. A lone DC of 100 gives 16384 * 100 + 65536 = 1703936 here, which
                // the shift turns into 832.
                uint32_t by_parity[2] = {static_cast<uint32_t>(kInverseRounders[y]), 0};
                // Rows outside the corner add no products but keep their rounder, as zero rows of
                // the full transform would. In the 2x2 form row 2 thus holds 2260 >> 11 = 1, not
                // 0, and skipping it could change the samples.
                for (int k = 0; k < Corner && y < Corner; ++k) by_parity[k % 2] += kRowBasis[y][n][k] * src[8 * y + k];
                columns[n][y] = narrow(by_parity[0] + by_parity[1], kInverseRowShift);
                // The mirrored sample has the same even terms and negated odd ones, so four values
                // of n yield all eight samples.
                columns[7 - n][y] = narrow(by_parity[0] - by_parity[1], kInverseRowShift);
            }
        }
        for (int x = 0; x < 8; ++x) {
            const Column samples = inverse_column(columns[x]);
            for (int y = 0; y < 8; ++y) dst[y * stride + x] = samples[y].value;
        }
    }
}

/// Of the top-left `Corner` x `Corner` coefficients, straight into bytes: the samples never pass through memory.
template <int Corner>
[[gnu::always_inline]] inline void inverse_dct_to_bytes(const int16_t* src, uint8_t* dst, ptrdiff_t stride,
                                                        int16_t level, uint8_t low, uint8_t high) {
#if KVX_HAS_AVX2_FORMS
    if constexpr (Corner == 8) {
        if (cpu_variant_avx2) return avx2::inverse_dct_to_bytes(src, dst, stride, level, low, high);
    }
#endif
    if constexpr (kVariant >= Variant::kSse3) {
        store_level_bytes(inverse_dct_x86<Corner>(src), dst, stride, level, low, high);
    } else {
        int16_t samples[64];
        inverse_dct<Corner>(src, samples, 8);
        for (int i = 0; i < 64; ++i) {
            // The column shift leaves samples within -512..511, so the sum fits 16 bits for levels
            // from -32256 to 32256.
            const auto byte = vec::saturate<uint8_t>(static_cast<int16_t>(samples[i] + level));
            // Saturation to a byte comes before the limits, and `high` comes last, so it wins if
            // `low` exceeds it. A sample of -140 with level 128 gives -12, then 0, then 16 if
            // `low` is 16.
            dst[i / 8 * stride + i % 8] = std::min(std::max(byte, low), high);
        }
    }
}

void inverse_dct_adding_to_bytes(const int16_t* src, uint8_t* dst, ptrdiff_t stride) {
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2) return avx2::inverse_dct_adding_to_bytes(src, dst, stride);
#endif
    if constexpr (kVariant >= Variant::kSse3) {
        add_to_bytes(inverse_dct_x86<8>(src), dst, stride);
    } else {
        int16_t samples[64];
        inverse_dct<8>(src, samples, 8);
        for (int i = 0; i < 64; ++i) {
            uint8_t& byte = dst[i / 8 * stride + i % 8];
            // The sum is an int, so 250 + 10 reaches the clamp as 260 and is stored as 255 instead
            // of wrapping to 4.
            byte = static_cast<uint8_t>(std::clamp(byte + samples[i], 0, 255));
        }
    }
}

// `row(y)` must return row y of the input as eight 16-bit lanes, so samples, bytes and differences
// can share the same passes.
template <typename Row>
[[gnu::always_inline]] inline void forward_dct_of_rows(Row row, int16_t* dst) {
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2_side_by_side()) return avx2::forward_dct_of_rows(row, dst);
#endif
    forward_dct_x86_of_rows(row, dst);
}

template <typename Sample>
void forward_dct(const Sample* src, ptrdiff_t stride, int16_t* dst) {
    if constexpr (kVariant >= Variant::kSse3) {
        forward_dct_of_rows(rows_of(src, stride), dst);
    } else {
        std::array<Column, 8> columns;
        for (int x = 0; x < 8; ++x) {
            for (int y = 0; y < 8; ++y) columns[x][y] = {src[y * stride + x]};
            columns[x] = forward_column(columns[x]);
        }
        for (int y = 0; y < 8; ++y) {
            for (int k = 0; k < 8; ++k) {
                // Half of 2^20, to round to nearest. A flat block of 100 leaves the column pass as
                // 6400 in row 0, and 4 * 16384 * 12800 >> 20 gives a DC of 800.
                uint32_t sum = 1 << (kForwardRowShift - 1);
                for (int n = 0; n < 4; ++n) {
                    const Saturating left = columns[n][y];
                    const Saturating right = columns[7 - n][y];
                    // Even coefficients need only the sum of mirrored samples, odd ones only their
                    // difference. For flat bytes of 255 that sum is 16320 + 16320 = 32640, just
                    // inside the 16 bits at which it saturates.
                    sum += kRowBasis[y][n][k] * (k % 2 == 0 ? left + right : left - right).value;
                }
                dst[8 * y + k] = narrow(sum, kForwardRowShift).value;
            }
        }
    }
}

}  // namespace

void idct8x8_s16(const int16_t* src, int16_t* dst) {
    inverse_dct<8>(src, dst, 8);
}

void idct8x8_s16_inplace(int16_t* block) {
    inverse_dct<8>(block, block, 8);
}

void idct8x8_s16_strided(const int16_t* src, int16_t* dst, ptrdiff_t stride) {
    inverse_dct<8>(src, dst, stride);
}

void idct8x8_s16_to_u8(const int16_t* src, uint8_t* dst, ptrdiff_t stride) {
    // With level 0 and limits 0 and 255, only the saturation to bytes has an effect.
    inverse_dct_to_bytes<8>(src, dst, stride, 0, 0, 255);
}

void idct8x8_s16_add_to_u8(const int16_t* src, uint8_t* dst, ptrdiff_t stride) {
    inverse_dct_adding_to_bytes(src, dst, stride);
}

void idct8x8_s16_to_u8_level(const int16_t* src, uint8_t* dst, ptrdiff_t stride, int16_t level, uint8_t low,
                             uint8_t high) {
    inverse_dct_to_bytes<8>(src, dst, stride, level, low, high);
}

// `src` keeps the layout of a full block, with rows 8 apart, although only the corner counts.
void idct8x8_s16_4x4_to_u8_level(const int16_t* src, uint8_t* dst, ptrdiff_t stride, int16_t level, uint8_t low,
                                 uint8_t high) {
    inverse_dct_to_bytes<4>(src, dst, stride, level, low, high);
}

void idct8x8_s16_2x2_to_u8_level(const int16_t* src, uint8_t* dst, ptrdiff_t stride, int16_t level, uint8_t low,
                                 uint8_t high) {
    inverse_dct_to_bytes<2>(src, dst, stride, level, low, high);
}

void idct8x8_s16_4x4(const int16_t* src, int16_t* dst) {
    inverse_dct<4>(src, dst, 8);
}

// All 64 values are overwritten with samples, not just the corner.
void idct8x8_s16_inplace_4x4(int16_t* block) {
    inverse_dct<4>(block, block, 8);
}

void idct8x8_s16_inplace_2x2(int16_t* block) {
    inverse_dct<2>(block, block, 8);
}

void fdct8x8_s16(const int16_t* src, ptrdiff_t stride, int16_t* dst) {
    forward_dct(src, stride, dst);
}

void fdct8x8_s16_inplace(int16_t* block) {
    forward_dct(block, 8, block);
}

void fdct8x8_u8_to_s16(const uint8_t* src, ptrdiff_t stride, int16_t* dst) {
    forward_dct(src, stride, dst);
}

void fdct8x8_u8_difference_to_s16(const uint8_t* src, ptrdiff_t src_stride, const uint8_t* prediction,
                                  ptrdiff_t prediction_stride, int16_t* dst) {
    if constexpr (kVariant >= Variant::kSse3) {
        // Always the 128-bit row pass: on differences, pairing rows for the AVX2 one made the encoders slower, even
        // where 256-bit operations run whole.
        forward_dct_x86_of_rows(difference_rows(src, src_stride, prediction, prediction_stride), dst);
    } else {
        int16_t difference[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                difference[8 * y + x] =
                    static_cast<int16_t>(src[y * src_stride + x] - prediction[y * prediction_stride + x]);
        // Differences of bytes lie within -255..255, so the buffer holds them exactly; its rows
        // are 8 apart.
        forward_dct(difference, 8, dst);
    }
}

void fdct8x8_u8_pair_to_s16(const uint8_t* const* src, ptrdiff_t stride, int16_t* const* dst) {
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2_side_by_side()) return avx2::forward_dct_of_two_sample_blocks(src, stride, dst);
#endif
    // The first block is written before the second is read, so `dst[0]` must not overlap `src[1]`.
    for (int block = 0; block < 2; ++block) fdct8x8_u8_to_s16(src[block], stride, dst[block]);
}

void fdct8x8_u8_difference_pair_to_s16(const uint8_t* const* src, ptrdiff_t src_stride,
                                       const uint8_t* const* prediction, ptrdiff_t prediction_stride,
                                       int16_t* const* dst) {
#if KVX_HAS_AVX2_FORMS
    // Two blocks side by side, each in its half, need no row moved between halves, as pairing the rows of one did.
    if (cpu_variant_avx2_side_by_side())
        return avx2::forward_dct_of_two_differences(src, src_stride, prediction, prediction_stride, dst);
#endif
    for (int block = 0; block < 2; ++block)
        fdct8x8_u8_difference_to_s16(src[block], src_stride, prediction[block], prediction_stride, dst[block]);
}

KVX_VARIANT_END
}  // namespace kvx
