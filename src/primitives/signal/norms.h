// The lengths of a vector and the distances of two. Integer results are exact; floats are summed in double precision,
// and a float result is that sum rounded once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "primitives/signal/elementwise.h"

namespace kvx::vec {

/// The largest absolute value, the sum of absolute values and the sum of squares.
enum class Norm { kInfinity, kL1, kL2Squared };

template <typename T>
using NormOf = std::conditional_t<std::is_integral_v<T>, int64_t, double>;

template <Norm Kind, typename Total>
Total extend_norm(Total total, Total x) {
    if constexpr (Kind == Norm::kInfinity) return std::max(total, std::abs(x));
    return total + (Kind == Norm::kL1 ? std::abs(x) : x * x);
}

/// A float Result rounds the total once, at the end.
template <Norm Kind, typename T, typename Result = NormOf<T>>
PrimitiveStatus norm(const T* src, int n, Result* result) {
    if (const auto status = check(n, src, result); failed(status)) return status;
    NormOf<T> total = 0;
    for (int i = 0; i < n; ++i) total = extend_norm<Kind>(total, NormOf<T>{src[i]});
    *result = static_cast<Result>(total);
    return PrimitiveStatus::kOk;
}

template <Norm Kind, typename T, typename Result = NormOf<T>>
PrimitiveStatus norm_diff(const T* a, const T* b, int n, Result* result) {
    if (const auto status = check(n, a, b, result); failed(status)) return status;
    NormOf<T> total = 0;
    for (int i = 0; i < n; ++i) total = extend_norm<Kind>(total, NormOf<T>{a[i]} - b[i]);
    *result = static_cast<Result>(total);
    return PrimitiveStatus::kOk;
}

}  // namespace kvx::vec

namespace kvx {

inline constexpr auto norm_inf_s16 = vec::norm<vec::Norm::kInfinity, int16_t, int32_t>;
inline constexpr auto norm_l1_s16 = vec::norm<vec::Norm::kL1, int16_t>;
inline constexpr auto norm_l2sq_s16 = vec::norm<vec::Norm::kL2Squared, int16_t>;
inline constexpr auto norm_diff_inf_s16 = vec::norm_diff<vec::Norm::kInfinity, int16_t>;
inline constexpr auto norm_diff_l1_s16 = vec::norm_diff<vec::Norm::kL1, int16_t>;
inline constexpr auto norm_diff_l2sq_s16 = vec::norm_diff<vec::Norm::kL2Squared, int16_t>;
inline constexpr auto norm_inf_f32 = vec::norm<vec::Norm::kInfinity, float, float>;
inline constexpr auto norm_l1_f32 = vec::norm<vec::Norm::kL1, float, float>;
inline constexpr auto norm_l2sq_f32 = vec::norm<vec::Norm::kL2Squared, float, float>;
inline constexpr auto norm_diff_inf_f32 = vec::norm_diff<vec::Norm::kInfinity, float, float>;
inline constexpr auto norm_diff_l1_f32 = vec::norm_diff<vec::Norm::kL1, float, float>;
inline constexpr auto norm_diff_l2sq_f32 = vec::norm_diff<vec::Norm::kL2Squared, float, float>;
inline constexpr auto norm_inf_f64 = vec::norm<vec::Norm::kInfinity, double>;
inline constexpr auto norm_l1_f64 = vec::norm<vec::Norm::kL1, double>;
inline constexpr auto norm_l2sq_f64 = vec::norm<vec::Norm::kL2Squared, double>;
inline constexpr auto norm_diff_inf_f64 = vec::norm_diff<vec::Norm::kInfinity, double>;
inline constexpr auto norm_diff_l1_f64 = vec::norm_diff<vec::Norm::kL1, double>;
inline constexpr auto norm_diff_l2sq_f64 = vec::norm_diff<vec::Norm::kL2Squared, double>;

}  // namespace kvx
