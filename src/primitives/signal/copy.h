// Clearing, filling, copying and reversing vectors, and copying strings of bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "primitives/signal/elementwise.h"

namespace kvx {
namespace vec {

template <typename T>
PrimitiveStatus set(T value, T* dst, int n) {
    if (const auto status = check(n, dst); failed(status)) return status;
    std::fill_n(dst, n, value);
    return PrimitiveStatus::kOk;
}

template <typename T>
PrimitiveStatus zero(T* dst, int n) {
    return set(T{}, dst, n);
}

/// The vectors may overlap in any way.
template <typename T>
PrimitiveStatus copy(const T* src, T* dst, int n) {
    if (const auto status = check(n, src, dst); failed(status)) return status;
    std::memmove(dst, src, sizeof(T) * n);
    return PrimitiveStatus::kOk;
}

/// dst[n - 1 - i] = src[i]; the vectors must be separate.
template <typename T>
PrimitiveStatus reverse_copy(const T* src, T* dst, int n) {
    if (const auto status = check(n, src, dst); failed(status)) return status;
    std::reverse_copy(src, src + n, dst);
    return PrimitiveStatus::kOk;
}

/// Exchanges element i with element n - 1 - i; the middle one of an odd count stays.
template <typename T>
PrimitiveStatus reverse(T* buffer, int n) {
    if (const auto status = check(n, buffer); failed(status)) return status;
    std::reverse(buffer, buffer + n);
    return PrimitiveStatus::kOk;
}

}  // namespace vec

inline constexpr auto zero_u8 = vec::zero<uint8_t>;
inline constexpr auto zero_s16 = vec::zero<int16_t>;
inline constexpr auto zero_s32 = vec::zero<int32_t>;
inline constexpr auto zero_u32 = vec::zero<uint32_t>;
inline constexpr auto zero_f32 = vec::zero<float>;
inline constexpr auto zero_f64 = vec::zero<double>;
inline constexpr auto zero_complex_f32 = vec::zero<Complex32>;

inline constexpr auto set_u8 = vec::set<uint8_t>;
inline constexpr auto set_s16 = vec::set<int16_t>;
inline constexpr auto set_s32 = vec::set<int32_t>;
inline constexpr auto set_f32 = vec::set<float>;

inline constexpr auto copy_u8 = vec::copy<uint8_t>;
inline constexpr auto copy_s16 = vec::copy<int16_t>;
inline constexpr auto copy_s32 = vec::copy<int32_t>;
inline constexpr auto copy_f32 = vec::copy<float>;
inline constexpr auto copy_complex_f32 = vec::copy<Complex32>;

inline constexpr auto move_u8 = vec::copy<uint8_t>;
inline constexpr auto move_s16 = vec::copy<int16_t>;
inline constexpr auto move_f32 = vec::copy<float>;

inline constexpr auto reverse_copy_f32 = vec::reverse_copy<float>;
inline constexpr auto reverse_u8 = vec::reverse_copy<uint8_t>;
inline constexpr auto reverse_s16 = vec::reverse_copy<int16_t>;
inline constexpr auto reverse_s32 = vec::reverse_copy<int32_t>;
inline constexpr auto reverse_inplace_u8 = vec::reverse<uint8_t>;
inline constexpr auto reverse_inplace_s16 = vec::reverse<int16_t>;
inline constexpr auto reverse_inplace_s32 = vec::reverse<int32_t>;

/// Copies `bit_count` bits, most significant first, and keeps the destination bits around them. The offsets count
/// modulo 8 within the first byte.
PrimitiveStatus copy_bits(const uint8_t* src, int src_offset, uint8_t* dst, int dst_offset, int bit_count);

}  // namespace kvx
