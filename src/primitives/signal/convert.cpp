#include "primitives/signal/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "primitives/signal/convert_x86.h"
#include "primitives/signal/elementwise.h"
#include "primitives/signal/sample_format.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

/// Up to this scale, in both directions, the factor is a normal float.
constexpr int kMaxFloatScale = 126;

template <typename T>
PrimitiveStatus to_float(const T* src, float* dst, int n, int scale = 0) {
    if (const auto status = vec::check(n, src, dst); failed(status)) return status;
    constexpr int kLowestScale = 8 * static_cast<int>(sizeof(T)) - 128;
    const float factor = std::ldexp(1.0f, -std::clamp(scale, kLowestScale, kMaxFloatScale));
    for (int i = 0; i < n; ++i) {
        const float value = static_cast<float>(static_cast<int32_t>(src[i])) * factor;
        std::memcpy(dst + i, &value, sizeof value);  // The destination may be the integers themselves.
    }
    return PrimitiveStatus::kOk;
}

/// dst = src * factor, the product in single precision and its halves rounded to even
template <typename T>
PrimitiveStatus round_products(const float* src, float factor, T* dst, int n) {
    if (const auto status = vec::check(n, src, dst); failed(status)) return status;
    int i = can_round_in_vectors() ? round_products_x86(src, factor, dst, n) : 0;
    for (; i < n; ++i) dst[i] = vec::round_to_sample<T>(src[i] * factor, RoundingMode::kNearestEven);
    return PrimitiveStatus::kOk;
}

template <typename T>
PrimitiveStatus from_float(const float* src, T* dst, int n, RoundingMode mode, int scale) {
    if (const auto status = vec::check(n, src, dst); failed(status)) return status;
    scale = std::clamp(scale, -1000, 1000);  // Far beyond the range of floats, and still within that of doubles.

    if (mode == RoundingMode::kNearestEven && std::abs(scale) <= kMaxFloatScale)
        return round_products(src, std::ldexp(1.0f, -scale), dst, n);

    const bool halves_away = mode != RoundingMode::kNearestEven && mode != RoundingMode::kTowardZero;
    if (halves_away && scale == 0 && sizeof(T) <= 2) {
        // Narrow samples get their half in single precision, which carries 0.49999997 up to 1.
        for (int i = 0; i < n; ++i)
            dst[i] = vec::round_to_sample<T>(src[i] + std::copysign(0.5f, src[i]), RoundingMode::kTowardZero);
    } else {
        const double factor = std::ldexp(1.0, -scale);
        int i = 0;
        if constexpr (kVariant >= Variant::kSse3 && sizeof(T) <= 2) {
            if (halves_away && std::abs(scale) <= kMaxFloatScale)
                i = round_products_x86<T, round_four_away<T>>(src, static_cast<float>(factor), dst, n);
        }
        for (; i < n; ++i) dst[i] = vec::round_to_sample<T>(src[i] * factor, mode);
    }
    return PrimitiveStatus::kOk;
}

template <typename Packed>
PrimitiveStatus from_float_to_24(const float* src, uint8_t* dst, int n, int scale) {
    const float factor = scale > kMaxFloatScale ? 0 : std::ldexp(1.0f, -std::max(scale, -127));
    return round_products(src, factor, reinterpret_cast<Packed*>(dst), n);
}

}  // namespace

PrimitiveStatus convert_u8_to_f32(const uint8_t* src, float* dst, int n) {
    return to_float(src, dst, n);
}

PrimitiveStatus convert_s8_to_f32(const int8_t* src, float* dst, int n) {
    return to_float(src, dst, n);
}

PrimitiveStatus convert_u16_to_f32(const uint16_t* src, float* dst, int n) {
    return to_float(src, dst, n);
}

PrimitiveStatus convert_s16_to_f32(const int16_t* src, float* dst, int n) {
    return to_float(src, dst, n);
}

PrimitiveStatus convert_u24_to_f32(const uint8_t* src, float* dst, int n) {
    return to_float(reinterpret_cast<const vec::Uint24*>(src), dst, n);
}

PrimitiveStatus convert_s24_to_f32(const uint8_t* src, float* dst, int n) {
    return to_float(reinterpret_cast<const vec::Int24*>(src), dst, n);
}

PrimitiveStatus convert_s16_to_f32_scaled(const int16_t* src, float* dst, int n, int scale) {
    return to_float(src, dst, n, scale);
}

PrimitiveStatus convert_s32_to_f32_scaled(const int32_t* src, float* dst, int n, int scale) {
    return to_float(src, dst, n, scale);
}

PrimitiveStatus convert_f32_to_u8_scaled(const float* src, uint8_t* dst, int n, RoundingMode mode, int scale) {
    return from_float(src, dst, n, mode, scale);
}

PrimitiveStatus convert_f32_to_s8_scaled(const float* src, int8_t* dst, int n, RoundingMode mode, int scale) {
    return from_float(src, dst, n, mode, scale);
}

PrimitiveStatus convert_f32_to_u16_scaled(const float* src, uint16_t* dst, int n, RoundingMode mode, int scale) {
    return from_float(src, dst, n, mode, scale);
}

PrimitiveStatus convert_f32_to_s16_scaled(const float* src, int16_t* dst, int n, RoundingMode mode, int scale) {
    return from_float(src, dst, n, mode, scale);
}

PrimitiveStatus convert_f32_to_s32_scaled(const float* src, int32_t* dst, int n, RoundingMode mode, int scale) {
    return from_float(src, dst, n, mode, scale);
}

PrimitiveStatus convert_f32_to_u24_scaled(const float* src, uint8_t* dst, int n, int scale) {
    return from_float_to_24<vec::Uint24>(src, dst, n, scale);
}

PrimitiveStatus convert_f32_to_s24_scaled(const float* src, uint8_t* dst, int n, int scale) {
    return from_float_to_24<vec::Int24>(src, dst, n, scale);
}

PrimitiveStatus mul_const_f32_to_s16_sat(const float* src, int16_t* dst, int n, float c) {
    const auto status = round_products(src, c, dst, n);
    if (failed(status)) return status;
    // Unlike the conversions, the product of a NaN gives the lowest sample: the processor's "integer indefinite"
    // narrowed with saturation.
    for (int i = 0; i < n; ++i)
        if (std::isnan(src[i] * c)) dst[i] = std::numeric_limits<int16_t>::min();
    return status;
}

PrimitiveStatus convert_f32_planar_to_s16_interleaved(const float* const* channels, int channel_count, int length,
                                                      int16_t* dst) {
    if (const auto status = vec::check(std::min(channel_count, length), dst); failed(status)) return status;
    if (!channels || std::count(channels, channels + channel_count, nullptr) > 0) return PrimitiveStatus::kNullPointer;

    ptrdiff_t i = can_round_in_vectors() ? interleave_to_s16_x86(channels, channel_count, length, dst) : 0;
    for (; i < length; ++i)
        for (int c = 0; c < channel_count; ++c)
            dst[i * channel_count + c] = vec::round_to_sample<int16_t>(channels[c][i], RoundingMode::kNearestEven);
    return PrimitiveStatus::kOk;
}

KVX_VARIANT_END
}  // namespace kvx
