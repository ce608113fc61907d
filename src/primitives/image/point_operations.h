// Arithmetic on every sample of a plane, and its extremes. See rowwise.h for sizes and checks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "primitives/image/rowwise.h"
#include "primitives/signal/fixed_point.h"
#include "primitives/signal/threshold.h"

namespace kvx {
namespace image {

/// sample = Operation(sample, value) * 2^-scale, rounded half to even and saturated
template <typename Operation, typename T>
PrimitiveStatus scaled_const_inplace(T value, Plane<T> plane, int scale) {
    // Computed in the wider type so that the sum or difference cannot wrap before it is saturated:
    // 32767 + 1 reaches the saturation as 32768 and ends as 32767.
    const auto exact = [value](T x) { return Operation{}(vec::Wide<T>{x}, vec::Wide<T>{value}); };
    if (scale == 0)
        return map(
            plane, [=](T x) { return vec::saturate<T>(exact(x)); }, plane);
    // Rounding happens once, on the exact result: with a scale of 1, a result of 5 is 2.5 and
    // becomes 2, while 7 is 3.5 and becomes 4.
    return map(
        plane, [=](T x) { return vec::rescale<T>(exact(x), scale); }, plane);
}

/// The plane must run downwards.
template <typename Operation, typename T>
PrimitiveStatus bitwise_const_inplace(T value, Plane<T> plane) {
    // A null plane skips this test, so its status comes from map and not from the stride.
    if (plane.data && plane.stride < 1) return PrimitiveStatus::kBadStep;
    return map(
        plane, [value](T x) { return Operation{}(x, value); }, plane);
}

/// Samples less than, or greater than, `level` become `level`. The plane must run downwards.
template <typename T>
PrimitiveStatus threshold_inplace(Plane<T> plane, T level, Comparison comparison) {
    // The comparison is tested before the plane, so an unsupported one is reported even if the
    // plane is bad as well.
    if (comparison != Comparison::kLess && comparison != Comparison::kGreater) return PrimitiveStatus::kUnsupportedMode;
    if (const auto status = check(plane); failed(status)) return status;
    if (plane.stride < 1) return PrimitiveStatus::kBadStep;
    for (int y = 0; y < plane.height; ++y) vec::threshold_inplace(plane.row(y), plane.width, comparison, level);
    return PrimitiveStatus::kOk;
}

// The results are written after the last row has been read, so a failed call leaves *min and *max
// as they were.
template <typename T>
PrimitiveStatus min_max(Plane<const T> plane, T* min, T* max) {
    if (!min || !max) return PrimitiveStatus::kNullPointer;
    if (const auto status = check(plane); failed(status)) return status;
    // Starting from a real sample needs no limits of T, but it reads data[0] and so has to follow
    // the check.
    T lowest = plane.data[0];
    T highest = lowest;
    for (int y = 0; y < plane.height; ++y) {
        for (const T sample : plane.samples(y)) {
            lowest = std::min(lowest, sample);
            highest = std::max(highest, sample);
        }
    }
    *min = lowest;
    *max = highest;
    return PrimitiveStatus::kOk;
}

}  // namespace image

// std::plus<> deduces its operand types and so adds the widened values; std::plus<int16_t> would
// narrow them first.
inline constexpr auto add_const_scale_s16_inplace = image::scaled_const_inplace<std::plus<>, int16_t>;
inline constexpr auto sub_const_scale_s16_inplace = image::scaled_const_inplace<std::minus<>, int16_t>;
inline constexpr auto and_const_u16_inplace = image::bitwise_const_inplace<std::bit_and<>, uint16_t>;
inline constexpr auto threshold_plane_u16_inplace = image::threshold_inplace<uint16_t>;
inline constexpr auto min_max_plane_s16 = image::min_max<int16_t>;

}  // namespace kvx
