// PCM samples at another depth: between integer types by a shift, and between integers and the range -1 to 1.
#pragma once

#include <algorithm>
#include <cstddef>

#include "primitives/signal/fixed_point.h"
#include "primitives/signal/interleave.h"
#include "primitives/signal/rounding.h"
#include "primitives/signal/sample_format.h"

namespace kvx::vec {

/// dst = src * 2^-scale, rounded half to even and saturated. Either side may be a packed 24-bit type.
template <typename In, typename Out>
PrimitiveStatus convert_scaled(const In* src, Out* dst, int n, int scale) {
    const auto shifted = [scale](In x) {
        if constexpr (std::is_same_v<Out, uint32_t>) {
            return demote<uint32_t>(static_cast<double>(x), scale);
        } else {
            const auto value = rescale<int32_t>(static_cast<int64_t>(x), scale);
            return Out(std::clamp(value, SampleRange<Out>::kMin, SampleRange<Out>::kMax));
        }
    };
    return map(dst, n, shifted, src);
}

/// The symmetric scale, on which the lowest integer is -1 and the highest 1: zero lies half a step above 0.
template <typename T>
struct SymmetricScale {
    using Real = std::conditional_t<sizeof(T) <= 2, float, double>;
    static constexpr Real kHalf = 0.5;
    static constexpr Real kRadius = SampleRange<T>::kMax + kHalf;

    static float to_float(T x) { return static_cast<float>(int32_t{x} * (1 / kRadius) + kHalf / kRadius); }

    /// NaN counts as 1.
    static T to_integer(float x) {
        return round_to_sample<T>(std::min<Real>(1, x) * kRadius - kHalf, RoundingMode::kNearestEven);
    }
};

template <typename T>
PrimitiveStatus deinterleave_to_f32_scaled(const T* src, float* const* dst, int channels, int n) {
    if (const auto status = check_channels(dst, channels, n, src); failed(status)) return status;
    for (int c = 0; c < channels; ++c)
        for (ptrdiff_t i = 0; i < n; ++i) dst[c][i] = SymmetricScale<T>::to_float(src[i * channels + c]);
    return PrimitiveStatus::kOk;
}

template <typename T>
PrimitiveStatus interleave_f32_scaled(const float* const* src, int channels, int n, T* dst) {
    if (const auto status = check_channels(src, channels, n, dst); failed(status)) return status;
    for (int c = 0; c < channels; ++c)
        for (ptrdiff_t i = 0; i < n; ++i) dst[i * channels + c] = SymmetricScale<T>::to_integer(src[c][i]);
    return PrimitiveStatus::kOk;
}

}  // namespace kvx::vec
