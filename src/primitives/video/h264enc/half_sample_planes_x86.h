// The vector form of the half-sample planes for 8-bit samples. Whole rows share each vertical sum between the planes h
// and j, which block interpolation can't.
#pragma once

#include <algorithm>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h264/lanes_x86.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace x86 {

struct SixteenWords {
    Words low;
    Words high;
};

/// first * a + second * b for the sixteen samples at `a` and at `b`.
template <int First, int Second>
inline SixteenWords weighted_pairs(const uint8_t* a, const uint8_t* b) {
    const __m128i p = load16(a), q = load16(b);
#if KVX_VARIANT >= 2
    const __m128i factors = factor_pair(First, Second);
    return {{_mm_maddubs_epi16(_mm_unpacklo_epi8(p, q), factors)},
            {_mm_maddubs_epi16(_mm_unpackhi_epi8(p, q), factors)}};
#else
    const auto times = [](Words words, int16_t factor) {
        return Words{_mm_mullo_epi16(words.lanes, _mm_set1_epi16(factor))};
    };
    return {times(widen_low(p), First) + times(widen_low(q), Second),
            times(widen_high(p), First) + times(widen_high(q), Second)};
#endif
}

/// The filter between the sixteen samples at `at` and those `step` further. The sums lie in [-2550, 10710].
inline SixteenWords six_tap_sums(const uint8_t* at, ptrdiff_t step) {
    const SixteenWords before = weighted_pairs<1, -5>(at - 2 * step, at - step);
    const SixteenWords middle = weighted_pairs<20, 20>(at, at + step);
    const SixteenWords after = weighted_pairs<-5, 1>(at + 2 * step, at + 3 * step);
    return {before.low + middle.low + after.low, before.high + middle.high + after.high};
}

inline __m128i half_samples(SixteenWords sums) {
    return pack_samples((sums.low + 16) >> 5, (sums.high + 16) >> 5);
}

/// Filters vertical sums across. With a, b and c the sums of the outer, middle and inner taps, (a - 5b + 20c) / 16 is
/// ((a - b) / 4 + c - b) / 4 + c; where that saturates, the sample is clipped anyway.
inline Words centre_samples(const int16_t* sums) {
    const auto taps = [sums](int left) { return Words{load16(sums + left)} + Words{load16(sums + 1 - left)}; };
    const Words a = taps(-2), b = taps(-1), c = taps(0);
    return ((Words{_mm_adds_epi16(((a - b) >> 2).lanes, (c - b).lanes)} >> 2) + c + 32) >> 6;
}

inline void interpolate_half_sample_row(Block<uint8_t> row, ptrdiff_t plane_distance, int width, int /*bit_depth*/) {
    constexpr int kRun = 1024;
    alignas(16) int16_t buffer[kRun + 32];
    int16_t* const sums = buffer + 16;
    for (int start = 0; start < width; start += kRun) {
        uint8_t* const full = row.data + start;
        const int count = std::min(kRun, width - start);
        for (int x = -16; x < count + 16; x += 16) {
            const SixteenWords vertical = six_tap_sums(full + x, row.stride);
            store16(sums + x, vertical.low.lanes);
            store16(sums + x + 8, vertical.high.lanes);
        }
        for (int x = 0; x < count; x += 16) {
            store16(full + x + plane_distance, half_samples(six_tap_sums(full + x, 1)));
            store16(full + x + 2 * plane_distance, half_samples({{load16(sums + x)}, {load16(sums + x + 8)}}));
            store16(full + x + 3 * plane_distance,
                    pack_samples(centre_samples(sums + x), centre_samples(sums + x + 8)));
        }
    }
}

inline void interpolate_half_sample_rows(Block<uint8_t> rows, ptrdiff_t plane_distance, int width, int height,
                                         int bit_depth, bool /*past_caches*/) {
    for (int y = 0; y < height; ++y) interpolate_half_sample_row(rows.at(0, y), plane_distance, width, bit_depth);
}

}  // namespace x86
KVX_VARIANT_END
}  // namespace kvx::h264::dsp
