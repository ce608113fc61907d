/*
 * Reverses the bytes of 2-, 3- and 4-byte elements with one shared loop, in which the element type
 * selects the `reversed` overload.
 */
#include "primitives/signal/byte_swap.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "primitives/signal/elementwise.h"

namespace kvx {
namespace {

using Bytes3 = std::array<uint8_t, 3>;

// The shift works on an int, and the cast drops what rises above 16 bits: 0x1234 gives 0x123412,
// then 0x3412.
uint16_t reversed(uint16_t word) {
    return static_cast<uint16_t>(word << 8 | word >> 8);
}

Bytes3 reversed(Bytes3 bytes) {
    return {bytes[2], bytes[1], bytes[0]};
}

uint32_t reversed(uint32_t word) {
    return __builtin_bswap32(word);
}

template <typename Element>
PrimitiveStatus swap_bytes(const void* src, void* dst, int n) {
    if (const auto status = vec::check(n, src, dst); failed(status)) return status;
    for (int i = 0; i < n; ++i) {
        Element element;
        // `memcpy` allows any alignment, and the local copy is complete before the store, so `dst`
        // may equal `src`. The offset is computed in `size_t`, so it can exceed the range of int.
        std::memcpy(&element, static_cast<const uint8_t*>(src) + i * sizeof element, sizeof element);
        element = reversed(element);
        std::memcpy(static_cast<uint8_t*>(dst) + i * sizeof element, &element, sizeof element);
    }
    return PrimitiveStatus::kOk;
}

}  // namespace

PrimitiveStatus swap_bytes_u16(const void* src, void* dst, int n) {
    return swap_bytes<uint16_t>(src, dst, n);
}

PrimitiveStatus swap_bytes_u24(const void* src, void* dst, int n) {
    return swap_bytes<Bytes3>(src, dst, n);
}

PrimitiveStatus swap_bytes_u32(const void* src, void* dst, int n) {
    return swap_bytes<uint32_t>(src, dst, n);
}

}  // namespace kvx
