/*
 * Copies blocks of 8x8 and 16x16 samples, or writes the mean of two such blocks, rounded up. The
 * public functions only bind a size and the operands to two templates, whose rows thus have a
 * length known at compile time. Each operand has its own step.
 */
#include "primitives/video/prediction/block_average.h"

#include <cstring>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

template <int Size>
void copy_block(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step) {
    // memcpy demands that a source row and its destination row do not overlap.
    for (int y = 0; y < Size; ++y) std::memcpy(dst + y * dst_step, src + y * src_step, Size);
}

template <int Size>
void average_blocks(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, uint8_t* dst,
                    ptrdiff_t dst_step) {
    for (int y = 0; y < Size; ++y, a += a_step, b += b_step, dst += dst_step) {
        // Both branches agree: _mm_avg_epu8 also computes (a + b + 1) >> 1, without losing the
        // ninth bit of the sum.
        if constexpr (kVariant == Variant::kGeneric) {
            for (int x = 0; x < Size; ++x) dst[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
        } else {
            store_bytes<Size>(dst, _mm_avg_epu8(load_bytes<Size>(a), load_bytes<Size>(b)));
        }
    }
}

}  // namespace

void copy_block_8x8_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step) {
    copy_block<8>(src, src_step, dst, dst_step);
}

void copy_block_16x16_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step) {
    copy_block<16>(src, src_step, dst, dst_step);
}

void average_into_8x8_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step) {
    // The destination is second operand and output at once, which works because each sample is
    // read before it is overwritten.
    average_blocks<8>(src, src_step, dst, dst_step, dst, dst_step);
}

void average_into_16x16_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step) {
    average_blocks<16>(src, src_step, dst, dst_step, dst, dst_step);
}

void average_blocks_8x8_u8(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, uint8_t* dst,
                           ptrdiff_t dst_step) {
    average_blocks<8>(a, a_step, b, b_step, dst, dst_step);
}

void average_blocks_16x16_u8(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, uint8_t* dst,
                             ptrdiff_t dst_step) {
    average_blocks<16>(a, a_step, b, b_step, dst, dst_step);
}

KVX_VARIANT_END
}  // namespace kvx
