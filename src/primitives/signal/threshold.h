// Limiting a vector by a level or by a second vector. Where a comparison is unordered the element stays as it is.
#pragma once

#include <algorithm>

#include "primitives/signal/elementwise.h"

namespace kvx {

/// Which elements a threshold replaces.
enum class Comparison { kLess = 0, kGreater = 4 };

namespace vec {

/// Raises the elements below `level` to it.
template <typename T>
PrimitiveStatus threshold_lt_inplace(T* srcdst, int n, T level) {
    return map(
        srcdst, n, [level](T x) { return std::max(x, level); }, srcdst);
}

/// Lowers the elements above `level` to it.
template <typename T>
PrimitiveStatus threshold_gt_inplace(T* srcdst, int n, T level) {
    return map(
        srcdst, n, [level](T x) { return std::min(x, level); }, srcdst);
}

/// The same into a second vector.
template <typename T>
PrimitiveStatus threshold_lt(const T* src, T* dst, int n, T level) {
    return map(
        dst, n, [level](T x) { return std::max(x, level); }, src);
}

template <typename T>
PrimitiveStatus threshold_gt(const T* src, T* dst, int n, T level) {
    return map(
        dst, n, [level](T x) { return std::min(x, level); }, src);
}

template <typename T>
PrimitiveStatus threshold_inplace(T* srcdst, int n, Comparison comparison, T level) {
    if (const auto status = check(n, srcdst); failed(status)) return status;
    switch (comparison) {
        case Comparison::kLess: return threshold_lt_inplace(srcdst, n, level);
        case Comparison::kGreater: return threshold_gt_inplace(srcdst, n, level);
    }
    return PrimitiveStatus::kBadArgument;
}

template <typename T>
PrimitiveStatus min_inplace(const T* src, T* srcdst, int n) {
    return map(
        srcdst, n, [](T own, T other) { return std::min(own, other); }, srcdst, src);
}

template <typename T>
PrimitiveStatus max_inplace(const T* src, T* srcdst, int n) {
    return map(
        srcdst, n, [](T own, T other) { return std::max(own, other); }, srcdst, src);
}

}  // namespace vec

inline constexpr auto threshold_inplace_f32 = vec::threshold_inplace<float>;
inline constexpr auto threshold_lt_inplace_f32 = vec::threshold_lt_inplace<float>;
inline constexpr auto threshold_gt_inplace_f32 = vec::threshold_gt_inplace<float>;
inline constexpr auto threshold_lt_inplace_s32 = vec::threshold_lt_inplace<int32_t>;
inline constexpr auto threshold_gt_inplace_s32 = vec::threshold_gt_inplace<int32_t>;
inline constexpr auto threshold_lt_s32 = vec::threshold_lt<int32_t>;
inline constexpr auto threshold_gt_s32 = vec::threshold_gt<int32_t>;
inline constexpr auto min_inplace_f32 = vec::min_inplace<float>;
inline constexpr auto max_inplace_f32 = vec::max_inplace<float>;

}  // namespace kvx
