// Integers of either byte order at any address.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <span>

namespace kvx {

using ByteSpan = std::span<const uint8_t>;

// A one-byte value matches none of the sizes and comes back as it is, so generic code needs no
// special case for it.
template <std::unsigned_integral T>
constexpr T byte_swapped(T value) {
    if constexpr (sizeof(T) == 2) return __builtin_bswap16(value);
    if constexpr (sizeof(T) == 4) return __builtin_bswap32(value);
    if constexpr (sizeof(T) == 8) return __builtin_bswap64(value);
    return value;
}

// Copying puts no alignment demand on `source`, but `sizeof(T)` bytes must be readable there. The
// value takes the processor's own byte order, which is little-endian on x86.
template <std::unsigned_integral T>
T load_le(const void* source) {
    T value;
    std::memcpy(&value, source, sizeof value);
    return value;
}

// The bytes 12 34 load as 0x3412 and swap to 0x1234.
template <std::unsigned_integral T>
T load_be(const void* source) {
    return byte_swapped(load_le<T>(source));
}

// `std::type_identity_t` keeps `value` out of deduction, so a caller must name `T` and thus the
// number of bytes written.
template <std::unsigned_integral T>
void store_le(void* destination, std::type_identity_t<T> value) {
    std::memcpy(destination, &value, sizeof value);
}

template <std::unsigned_integral T>
void store_be(void* destination, std::type_identity_t<T> value) {
    store_le<T>(destination, byte_swapped(value));
}

/// A four-character code as a big-endian read gives it.
constexpr uint32_t fourcc(const char (&text)[5]) {
    uint32_t code = 0;
    // The cast keeps a negative `char` from setting the higher bits. "abcd" gives 0x61626364.
    for (int i = 0; i < 4; ++i) code = code << 8 | static_cast<uint8_t>(text[i]);
    return code;
}

}  // namespace kvx
