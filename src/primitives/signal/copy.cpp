/*
 * Copies a string of bits between two byte arrays at independent bit offsets, filling one
 * destination byte per round.
 */
#include "primitives/signal/copy.h"

namespace kvx {

PrimitiveStatus copy_bits(const uint8_t* src, int src_offset, uint8_t* dst, int dst_offset, int bit_count) {
    if (const auto status = vec::check(bit_count, src, dst); failed(status)) return status;
    if (src_offset < 0 || dst_offset < 0) return PrimitiveStatus::kBadSize;

    int src_bit = src_offset % 8;
    for (int dst_bit = dst_offset % 8; bit_count > 0; dst_bit = 0, ++dst) {
        const int count = std::min(bit_count, 8 - dst_bit);
        // The second source byte is read when the bits cross into it, so the last round stays
        // inside the source: from bit 6, 2 bits need one byte and 5 need two.
        const unsigned window = src[0] << 8 | (src_bit + count > 8 ? src[1] : 0);
        const unsigned aligned = window << src_bit >> (8 + dst_bit);
        const unsigned mask = ((1u << count) - 1) << (8 - dst_bit - count);
        *dst = static_cast<uint8_t>((*dst & ~mask) | (aligned & mask));

        src += (src_bit + count) / 8;
        src_bit = (src_bit + count) % 8;
        bit_count -= count;
    }
    return PrimitiveStatus::kOk;
}

}  // namespace kvx
