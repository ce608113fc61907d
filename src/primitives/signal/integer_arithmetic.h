// Element-wise integer arithmetic with saturation and scaling (see fixed_point.h), shifts and bitwise operations.
#pragma once

#include <functional>

#include "primitives/signal/elementwise.h"
#include "primitives/signal/fixed_point.h"

namespace kvx {
namespace vec {

/// dst = Operation(a, b) * 2^-scale
template <typename Operation, typename T>
PrimitiveStatus scaled(const T* a, const T* b, T* dst, int n, int scale) {
    // The lambda's parameters widen the operands before the operation, so nothing overflows or
    // saturates ahead of the scaling: 30000 + 30000 with scale 1 gives 30000 in 16 bits. Even the
    // product of two lowest values, 2^30 for int16_t, stays within the range that rescale()
    // demands.
    return map(
        dst, n, [scale](Wide<T> x, Wide<T> y) { return rescale<T>(Operation{}(x, y), scale); }, a, b);
}

/// dst = Operation(src, c) * 2^-scale
template <typename Operation, typename T>
PrimitiveStatus scaled_const(const T* src, T c, T* dst, int n, int scale) {
    // The constant is always the second operand. Halves go to the even neighbour: 5 * 1 with scale
    // 1 is 2.5 and gives 2, while 7 * 1 is 3.5 and gives 4.
    return map(
        dst, n, [c, scale](Wide<T> x) { return rescale<T>(Operation{}(x, Wide<T>{c}), scale); }, src);
}

template <typename Operation, typename T>
PrimitiveStatus scaled_const_inplace(T c, T* srcdst, int n, int scale) {
    return scaled_const<Operation>(srcdst, c, srcdst, n, scale);
}

// `src` is the first operand and `srcdst` the second, which matters for operations that are not
// symmetric.
template <typename Operation, typename T>
PrimitiveStatus scaled_inplace(const T* src, T* srcdst, int n, int scale) {
    return scaled<Operation>(src, srcdst, srcdst, n, scale);
}

template <typename Operation, typename T>
PrimitiveStatus saturated(const T* a, const T* b, T* dst, int n) {
    // Equivalent to scaled() with scale 0, without the scale argument: 30000 + 10000 gives 32767
    // in 16 bits.
    return map(
        dst, n, [](Wide<T> x, Wide<T> y) { return saturate<T>(Operation{}(x, y)); }, a, b);
}

// Keeps the operand order of scaled_inplace(), so that SecondMinusFirst gives srcdst - src.
template <typename Operation, typename T>
PrimitiveStatus saturated_inplace(const T* src, T* srcdst, int n) {
    return saturated<Operation>(src, srcdst, srcdst, n);
}

/// The operand order of vector subtraction.
struct SecondMinusFirst {
    // Called with operands that are already widened, so T is the wide type here and the difference
    // is exact.
    template <typename T>
    constexpr T operator()(T first, T second) const {
        return second - first;
    }
};

/// An arithmetic shift; counts beyond the width of T leave only the sign.
template <typename T>
PrimitiveStatus rshift(const T* src, int count, T* dst, int n) {
    // Checked ahead of the count, so a bad array or length is reported even when the count is
    // negative too.
    if (const auto status = check(n, src, dst); failed(status)) return status;
    if (count < 0) return PrimitiveStatus::kNegativeShiftCount;
    // The limit is 15 for int16_t, which turns any value into 0 or -1, and 8 for uint8_t, which
    // leaves 0. Without it a large count would reach the width of the wide type, where a shift is
    // undefined.
    const int shift = std::min(count, std::numeric_limits<T>::digits);
    // Unlike rescale(), this rounds toward minus infinity: -5 shifted by 1 gives -3.
    return map(
        dst, n, [shift](Wide<T> x) { return x >> shift; }, src);
}

template <typename T>
PrimitiveStatus rshift_inplace(int count, T* srcdst, int n) {
    return rshift(srcdst, count, srcdst, n);
}

/// Bits shifted out are lost; there is no saturation.
template <typename T>
PrimitiveStatus lshift(const T* src, int count, T* dst, int n) {
    if (const auto status = check(n, src, dst); failed(status)) return status;
    if (count < 0) return PrimitiveStatus::kNegativeShiftCount;
    // Compares with the full width, sign bit included, because a 32-bit shift by 32 or more is
    // undefined. A count of 15 is still a real shift for int16_t, and 16 gives zeros.
    const bool clears = count >= static_cast<int>(8 * sizeof(T));
    // Narrow types are shifted as int and cut back to T when stored: 200 << 1 is 400, which an
    // uint8_t keeps as 144.
    return map(
        dst, n, [count, clears](T x) { return clears ? 0 : x << count; }, src);
}

template <typename T>
PrimitiveStatus lshift_inplace(int count, T* srcdst, int n) {
    return lshift(srcdst, count, srcdst, n);
}

// Operands need no widening: and, or and xor of unsigned values cannot set a bit above the width
// of T, so the narrowing on storing loses nothing.
template <typename Operation, typename T>
PrimitiveStatus bitwise(const T* a, const T* b, T* dst, int n) {
    return map(dst, n, Operation{}, a, b);
}

// Here `srcdst` is the first operand, the reverse of saturated_inplace(). The order makes no
// difference to and, or and xor, but it would to an operation that is not symmetric.
template <typename Operation, typename T>
PrimitiveStatus bitwise_inplace(const T* src, T* srcdst, int n) {
    return bitwise<Operation>(srcdst, src, srcdst, n);
}

// The constant comes second here too, and is used in the element type without widening.
template <typename Operation, typename T>
PrimitiveStatus bitwise_const(const T* src, T value, T* dst, int n) {
    return map(
        dst, n, [value](T x) { return Operation{}(x, value); }, src);
}

template <typename Operation, typename T>
PrimitiveStatus bitwise_const_inplace(T value, T* srcdst, int n) {
    return bitwise_const<Operation>(srcdst, value, srcdst, n);
}

}  // namespace vec

// These names are constant pointers to single instantiations, so element type and operation are
// fixed and the arguments follow the order of the template.
inline constexpr auto add_s16_sat = vec::saturated<std::plus<>, int16_t>;
inline constexpr auto add_inplace_s16_sat = vec::saturated_inplace<std::plus<>, int16_t>;
// With scale 1 this is a mean rounded to even: 3 and 4 give 4, 2 and 3 give 2.
inline constexpr auto add_s16_scaled = vec::scaled<std::plus<>, int16_t>;
inline constexpr auto add_s32_scaled = vec::scaled<std::plus<>, int32_t>;
inline constexpr auto add_inplace_s16_scaled = vec::scaled_inplace<std::plus<>, int16_t>;

// A function rather than a pointer, because it fixes the scale at 0. rescale() then only
// saturates: 32767 + 1 stays 32767.
inline PrimitiveStatus add_const_sat_inplace_s16(int16_t c, int16_t* srcdst, int n) {
    return vec::scaled_const_inplace<std::plus<>>(c, srcdst, n, 0);
}

// Computes b - a: with a = 10 and b = 3 the result is -7. Swapping the arrays changes the sign.
inline constexpr auto sub_s16_sat = vec::saturated<vec::SecondMinusFirst, int16_t>;
// Subtracts `src` from `srcdst`.
inline constexpr auto sub_inplace_s16_sat = vec::saturated_inplace<vec::SecondMinusFirst, int16_t>;
inline constexpr auto sub_s32_scaled = vec::scaled<vec::SecondMinusFirst, int32_t>;

inline constexpr auto mul_s16_sat = vec::saturated<std::multiplies<>, int16_t>;
// A scale of 15 makes the constant a fraction of 32768: c = 16384 halves each element, so 100
// gives 50.
inline constexpr auto mul_const_s16_scaled = vec::scaled_const<std::multiplies<>, int16_t>;
inline constexpr auto mul_const_inplace_s16_scaled = vec::scaled_const_inplace<std::multiplies<>, int16_t>;

// Signed elements keep their sign, as copies of the sign bit move in from the top.
inline constexpr auto rshift_s16 = vec::rshift<int16_t>;
inline constexpr auto rshift_s32 = vec::rshift<int32_t>;
inline constexpr auto rshift_inplace_s16 = vec::rshift_inplace<int16_t>;
inline constexpr auto rshift_inplace_s32 = vec::rshift_inplace<int32_t>;
inline constexpr auto lshift_s16 = vec::lshift<int16_t>;
inline constexpr auto lshift_inplace_s16 = vec::lshift_inplace<int16_t>;
inline constexpr auto lshift_inplace_s32 = vec::lshift_inplace<int32_t>;

// Unsigned elements stay non-negative in the signed wide type, so zeros move in from the top: 200
// >> 1 is 100.
inline constexpr auto rshift_u8 = vec::rshift<uint8_t>;
inline constexpr auto rshift_u16 = vec::rshift<uint16_t>;
inline constexpr auto rshift_inplace_u8 = vec::rshift_inplace<uint8_t>;
inline constexpr auto rshift_inplace_u16 = vec::rshift_inplace<uint16_t>;
inline constexpr auto lshift_u8 = vec::lshift<uint8_t>;
inline constexpr auto lshift_inplace_u8 = vec::lshift_inplace<uint8_t>;
inline constexpr auto lshift_s32 = vec::lshift<int32_t>;

// Applying the same constant a second time restores the array.
inline constexpr auto xor_const_inplace_u32 = vec::bitwise_const_inplace<std::bit_xor<>, uint32_t>;
inline constexpr auto and_u8 = vec::bitwise<std::bit_and<>, uint8_t>;
// The in-place forms take the other operand first, be it an array or a constant, and the array
// they change second.
inline constexpr auto and_inplace_u8 = vec::bitwise_inplace<std::bit_and<>, uint8_t>;
inline constexpr auto and_const_u8 = vec::bitwise_const<std::bit_and<>, uint8_t>;
inline constexpr auto and_const_inplace_u8 = vec::bitwise_const_inplace<std::bit_and<>, uint8_t>;
inline constexpr auto and_u16 = vec::bitwise<std::bit_and<>, uint16_t>;
inline constexpr auto and_inplace_u16 = vec::bitwise_inplace<std::bit_and<>, uint16_t>;
inline constexpr auto and_const_u16 = vec::bitwise_const<std::bit_and<>, uint16_t>;
inline constexpr auto and_const_inplace_u16 = vec::bitwise_const_inplace<std::bit_and<>, uint16_t>;
inline constexpr auto and_u32 = vec::bitwise<std::bit_and<>, uint32_t>;
inline constexpr auto and_inplace_u32 = vec::bitwise_inplace<std::bit_and<>, uint32_t>;
inline constexpr auto and_const_u32 = vec::bitwise_const<std::bit_and<>, uint32_t>;
inline constexpr auto and_const_inplace_u32 = vec::bitwise_const_inplace<std::bit_and<>, uint32_t>;
// Or can only set bits: those already set in either operand stay set.
inline constexpr auto or_u8 = vec::bitwise<std::bit_or<>, uint8_t>;
inline constexpr auto or_inplace_u8 = vec::bitwise_inplace<std::bit_or<>, uint8_t>;
inline constexpr auto or_const_u8 = vec::bitwise_const<std::bit_or<>, uint8_t>;
inline constexpr auto or_const_inplace_u8 = vec::bitwise_const_inplace<std::bit_or<>, uint8_t>;
inline constexpr auto or_u16 = vec::bitwise<std::bit_or<>, uint16_t>;
inline constexpr auto or_inplace_u16 = vec::bitwise_inplace<std::bit_or<>, uint16_t>;
inline constexpr auto or_const_u16 = vec::bitwise_const<std::bit_or<>, uint16_t>;
inline constexpr auto or_const_inplace_u16 = vec::bitwise_const_inplace<std::bit_or<>, uint16_t>;
inline constexpr auto or_u32 = vec::bitwise<std::bit_or<>, uint32_t>;
inline constexpr auto or_inplace_u32 = vec::bitwise_inplace<std::bit_or<>, uint32_t>;
inline constexpr auto or_const_u32 = vec::bitwise_const<std::bit_or<>, uint32_t>;
inline constexpr auto or_const_inplace_u32 = vec::bitwise_const_inplace<std::bit_or<>, uint32_t>;
// Xor flips the bits of one operand where the other has ones, so 0xF0 with 0x3C gives 0xCC.
inline constexpr auto xor_u8 = vec::bitwise<std::bit_xor<>, uint8_t>;
inline constexpr auto xor_inplace_u8 = vec::bitwise_inplace<std::bit_xor<>, uint8_t>;
inline constexpr auto xor_const_u8 = vec::bitwise_const<std::bit_xor<>, uint8_t>;
inline constexpr auto xor_const_inplace_u8 = vec::bitwise_const_inplace<std::bit_xor<>, uint8_t>;
inline constexpr auto xor_u16 = vec::bitwise<std::bit_xor<>, uint16_t>;
inline constexpr auto xor_inplace_u16 = vec::bitwise_inplace<std::bit_xor<>, uint16_t>;
inline constexpr auto xor_const_u16 = vec::bitwise_const<std::bit_xor<>, uint16_t>;
inline constexpr auto xor_const_inplace_u16 = vec::bitwise_const_inplace<std::bit_xor<>, uint16_t>;
inline constexpr auto xor_u32 = vec::bitwise<std::bit_xor<>, uint32_t>;
inline constexpr auto xor_inplace_u32 = vec::bitwise_inplace<std::bit_xor<>, uint32_t>;
inline constexpr auto xor_const_u32 = vec::bitwise_const<std::bit_xor<>, uint32_t>;

}  // namespace kvx
