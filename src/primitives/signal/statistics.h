// Sums, deviations, extremes and order of a vector.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>

#include "primitives/signal/elementwise.h"
#include "primitives/signal/fixed_point.h"
#include "primitives/signal/rounding.h"

namespace kvx {
namespace vec {

/// Accumulates in double precision.
template <typename T>
PrimitiveStatus sum(const T* src, int n, T* result) {
    if (const auto status = check(n, src, result); failed(status)) return status;
    double even = 0;
    double odd = 0;
    const int grouped = n - n % 4;
    for (int i = 0; i < grouped; i += 2) {
        even += src[i];
        odd += src[i + 1];
    }
    *result = static_cast<T>(std::accumulate(src + grouped, src + n, odd + even));
    return PrimitiveStatus::kOk;
}

template <typename T, typename Result>
PrimitiveStatus sum_scaled(const T* src, int n, Result* result, int scale) {
    if (const auto status = check(n, src, result); failed(status)) return status;
    *result = rescale<Result>(std::accumulate(src, src + n, int64_t{0}), scale);
    return PrimitiveStatus::kOk;
}

/// The sum of squared differences times 2^-scale, truncated and saturated.
template <typename T>
PrimitiveStatus sum_sq_diff_scaled(const T* a, const T* b, int n, int64_t* result, int scale) {
    static_assert(sizeof(T) <= 2, "the sum must fit 63 bits");
    if (const auto status = check(n, a, b, result); failed(status)) return status;
    int64_t total = 0;
    for (int i = 0; i < n; ++i) total += int64_t{a[i] - b[i]} * (a[i] - b[i]);

    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    scale = std::clamp(scale, -63, 63);
    if (scale >= 0) {
        *result = total >> scale;
    } else {
        *result = total > (kMax >> -scale) ? kMax : total << -scale;
    }
    return PrimitiveStatus::kOk;
}

/// The sample standard deviation (over n - 1); zero where rounding or a NaN leaves no positive variance.
/// An integer result is multiplied by 2^-scale.
template <typename T, typename Result>
PrimitiveStatus std_dev_scaled(const T* src, int n, Result* result, int scale) {
    if (const auto status = check(n, src, result); failed(status)) return status;
    if (n < 2) return PrimitiveStatus::kBadSize;
    double total = 0;
    double squares = 0;
    for (int i = 0; i < n; ++i) {
        total += src[i];
        squares += static_cast<double>(src[i]) * src[i];
    }
    const double spread = n * squares - total * total;
    *result = spread > 0 ? demote<Result>(std::sqrt(spread / n / (n - 1)), scale) : Result{0};
    return PrimitiveStatus::kOk;
}

template <typename T>
PrimitiveStatus std_dev(const T* src, int n, T* result) {
    return std_dev_scaled(src, n, result, 0);
}

/// The element whose key no other is `Better` than. A NaN is never taken, unless it is the first element.
template <typename Better, typename T, typename Key = std::identity>
T extreme(const T* src, int n, Key key = {}) {
    // Independent lanes let the compiler vectorise floats too, which it may not reorder by itself.
    constexpr int kLanes = 16;
    const auto better = [](T candidate, T best) { return Better{}(candidate, best) ? candidate : best; };
    T best = key(src[0]);
    int i = 0;
    if (n >= 2 * kLanes) {
        std::array<T, kLanes> lanes;
        lanes.fill(best);
        for (; i <= n - kLanes; i += kLanes) {
#pragma GCC unroll 1
            for (int lane = 0; lane < kLanes; ++lane) lanes[lane] = better(key(src[i + lane]), lanes[lane]);
        }
        for (T lane : lanes) best = better(lane, best);
    }
    for (; i < n; ++i) best = better(key(src[i]), best);
    return best;
}

template <typename Better, typename T>
PrimitiveStatus find_extreme(const T* src, int n, T* result) {
    if (const auto status = check(n, src, result); failed(status)) return status;
    *result = extreme<Better>(src, n);
    return PrimitiveStatus::kOk;
}

/// Also gives the position of the first occurrence, unless `index` is null.
template <typename Better, typename T>
PrimitiveStatus find_extreme_index(const T* src, int n, T* result, int* index) {
    if (const auto status = find_extreme<Better>(src, n, result); failed(status)) return status;
    if (index) {
        const T* first = std::find(src, src + n, *result);
        *index = first == src + n ? 0 : static_cast<int>(first - src);  // A leading NaN equals nothing.
    }
    return PrimitiveStatus::kOk;
}

template <typename Better, typename T>
PrimitiveStatus find_extreme_abs(const T* src, int n, T* result) {
    if (const auto status = check(n, src, result); failed(status)) return status;
    *result = extreme<Better>(src, n, [](T x) { return saturated_abs(x); });
    return PrimitiveStatus::kOk;
}

template <typename Better, std::integral T>
PrimitiveStatus find_extreme_abs_index(const T* src, int n, T* result, int* index) {
    if (!index) return PrimitiveStatus::kNullPointer;
    if (const auto status = find_extreme_abs<Better>(src, n, result); failed(status)) return status;
    *index = static_cast<int>(std::find_if(src, src + n, [result](T x) { return saturated_abs(x) == *result; }) - src);
    return PrimitiveStatus::kOk;
}

template <typename T>
PrimitiveStatus find_min_max(const T* src, int n, T* min, T* max) {
    if (const auto status = check(n, src, min, max); failed(status)) return status;
    *min = extreme<std::less<>>(src, n);
    *max = extreme<std::greater<>>(src, n);
    return PrimitiveStatus::kOk;
}

template <typename T>
PrimitiveStatus sort_ascending(T* values, int n) {
    if (const auto status = check(n, values); failed(status)) return status;
    std::sort(values, values + n);
    return PrimitiveStatus::kOk;
}

}  // namespace vec

inline constexpr auto sum_f32 = vec::sum<float>;
inline constexpr auto sum_s16_scaled = vec::sum_scaled<int16_t, int32_t>;
inline constexpr auto sum_sq_diff_s16_scaled = vec::sum_sq_diff_scaled<int16_t>;
inline constexpr auto std_dev_f32 = vec::std_dev<float>;

inline constexpr auto find_min_s16 = vec::find_extreme<std::less<>, int16_t>;
inline constexpr auto find_min_s32 = vec::find_extreme<std::less<>, int32_t>;
inline constexpr auto find_min_f32 = vec::find_extreme<std::less<>, float>;
inline constexpr auto find_max_s16 = vec::find_extreme<std::greater<>, int16_t>;
inline constexpr auto find_max_s32 = vec::find_extreme<std::greater<>, int32_t>;
inline constexpr auto find_max_f32 = vec::find_extreme<std::greater<>, float>;
inline constexpr auto find_max_abs_s32 = vec::find_extreme_abs<std::greater<>, int32_t>;
inline constexpr auto find_min_max_f32 = vec::find_min_max<float>;

inline constexpr auto min_index_s16 = vec::find_extreme_index<std::less<>, int16_t>;
inline constexpr auto find_min_index_s32 = vec::find_extreme_index<std::less<>, int32_t>;
inline constexpr auto max_index_f32 = vec::find_extreme_index<std::greater<>, float>;

inline constexpr auto sort_ascending_s32 = vec::sort_ascending<int32_t>;

inline constexpr auto sum_f64 = vec::sum<double>;
inline constexpr auto std_dev_f64 = vec::std_dev<double>;
inline constexpr auto std_dev_s16_scaled = vec::std_dev_scaled<int16_t, int32_t>;
inline constexpr auto find_min_f64 = vec::find_extreme<std::less<>, double>;
inline constexpr auto find_max_f64 = vec::find_extreme<std::greater<>, double>;
inline constexpr auto find_min_index_s16 = vec::find_extreme_index<std::less<>, int16_t>;
inline constexpr auto find_max_index_s32 = vec::find_extreme_index<std::greater<>, int32_t>;
inline constexpr auto find_min_abs_s16 = vec::find_extreme_abs<std::less<>, int16_t>;
inline constexpr auto find_min_abs_s32 = vec::find_extreme_abs<std::less<>, int32_t>;
inline constexpr auto find_max_abs_s16 = vec::find_extreme_abs<std::greater<>, int16_t>;
inline constexpr auto find_min_abs_index_s16 = vec::find_extreme_abs_index<std::less<>, int16_t>;
inline constexpr auto find_max_abs_index_s16 = vec::find_extreme_abs_index<std::greater<>, int16_t>;

}  // namespace kvx
