// One-dimensional filters with any taps. The first tap weighs the leftmost or topmost sample. The weighted sum is exact
// for integer taps, and a `Scaling` turns it into a 16-bit result.
#pragma once

#include <array>
#include <span>

#include "primitives/signal/fixed_point.h"
#include "primitives/vision/border.h"

namespace kvx::vision {

inline constexpr std::array<int16_t, 3> kDifference3{-1, 0, 1}, kNegatedDifference3{1, 0, -1};
inline constexpr std::array<int16_t, 3> kSecondDifference3{1, -2, 1};
inline constexpr std::array<int16_t, 3> kBinomial3{1, 2, 1}, kNegatedBinomial3{-1, -2, -1};
inline constexpr std::array<int16_t, 3> kScharrSmoothing{3, 10, 3}, kBox3{1, 1, 1};
inline constexpr std::array<int16_t, 5> kDifference5{-1, -2, 0, 2, 1}, kNegatedDifference5{1, 2, 0, -2, -1};
inline constexpr std::array<int16_t, 5> kSecondDifference5{1, 0, -2, 0, 1};
inline constexpr std::array<int16_t, 5> kBinomial5{1, 4, 6, 4, 1}, kNegatedBinomial5{-1, -4, -6, -4, -1};
inline constexpr std::array<int16_t, 5> kBox5{1, 1, 1, 1, 1};
/// The Laplacian is `kLaplacianColumn` over the neighbour sums above and below and the centres of the row between.
inline constexpr std::array<int16_t, 3> kNeighbourSum{1, 0, 1}, kCentreTimes8{0, 8, 0}, kLaplacianColumn{2, -1, 2};

/// The low 16 bits of the sum, shifted down.
struct Wrapped {
    int shift = 0;
    int16_t operator()(int64_t sum) const { return static_cast<int16_t>(static_cast<int16_t>(sum) >> shift); }
};

/// The low 16 bits of the sum times factor / 16384, rounded down and saturated.
struct ScaledQ14 {
    int16_t factor;
    int16_t operator()(int64_t sum) const { return vec::saturate<int16_t>((static_cast<int16_t>(sum) * factor) >> 14); }
};

/// The sum times a factor, rounded with halves to even and saturated.
template <typename Real = float>
struct Scaled {
    Real factor = 1;
    int16_t operator()(auto sum) const {
        const Real rounded = std::nearbyint(static_cast<Real>(sum) * factor);
        return std::isnan(rounded) ? int16_t{0} : vec::saturate<int16_t>(rounded);
    }
};

/// The sum of taps[t] * sample(t).
template <typename Taps, typename Sample>
auto weighted_sum(const Taps& taps, Sample sample) {
    std::conditional_t<std::is_integral_v<typename Taps::value_type>, int64_t, float> sum = 0;
    for (int t = 0; t < std::ssize(taps); ++t) sum += taps[t] * static_cast<decltype(sum)>(sample(t));
    return sum;
}

/// Output i starts at source sample i, so `src` is longer than `dst` by the taps' reach. Channels are interleaved.
template <typename Sample, typename Taps, typename Scaling>
void convolve_row(const Sample* src, std::span<int16_t> dst, const Taps& taps, Scaling scaling, int channels = 1) {
    for (size_t i = 0; i < dst.size(); ++i)
        dst[i] = scaling(weighted_sum(taps, [&](int t) { return src[i + t * channels]; }));
}

/// An odd number of taps, centred on each sample of a row that is as long as `dst`.
template <typename Sample, typename Taps, typename Scaling = Wrapped>
void filter_row(const Sample* src, std::span<int16_t> dst, const Taps& taps, Border border, Scaling scaling = {}) {
    const int width = static_cast<int>(dst.size()), radius = static_cast<int>(taps.size()) / 2;
    const auto filter_near_end = [&](int x) {
        dst[x] = scaling(weighted_sum(taps, [&](int t) {
            const auto index = border_index(x - radius + t, width, border.type);
            return index ? src[*index] : static_cast<Sample>(border.value);
        }));
    };
    const int left = std::min(radius, width), right = std::max(width - radius, left);
    for (int x = 0; x < left; ++x) filter_near_end(x);
    convolve_row(src, dst.subspan(left, right - left), taps, scaling);
    for (int x = right; x < width; ++x) filter_near_end(x);
}

/// The vertical pass: one row for each tap. To accumulate, give `dst` as one of the rows.
template <typename Taps>
void combine_rows(const int16_t* const* rows, std::span<int16_t> dst, const Taps& taps) {
    for (size_t x = 0; x < dst.size(); ++x) dst[x] = Wrapped{}(weighted_sum(taps, [&](int t) { return rows[t][x]; }));
}

}  // namespace kvx::vision
