// SSSE3 forms of H.264 sample interpolation for 8-bit samples. They work in one pass, without temporary blocks: each
// filter walks down a strip of up to eight columns and keeps the rows that it will need again in registers.
#pragma once

#include <algorithm>
#include <array>

#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h264/inter_prediction.h"
#include "primitives/video/h264/lanes_x86.h"
#include "primitives/video/h264/luma_positions.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace x86 {

/// (value + (1 << (Shift - 1))) >> Shift
template <int Shift>
inline Words round_shift(Words value) {
    return {_mm_mulhrs_epi16(value.lanes, _mm_set1_epi16(1 << (15 - Shift)))};
}

inline Words multiply_pairs(__m128i sample_pairs, __m128i factors) {
    return {_mm_maddubs_epi16(sample_pairs, factors)};
}

/// The six-tap sums of samples interleaved in pairs. They lie in [-2550, 10710].
inline Words six_tap(__m128i taps01, __m128i taps23, __m128i taps45) {
    return multiply_pairs(taps01, factor_pair(1, -5)) + multiply_pairs(taps23, factor_pair(20, 20)) +
           multiply_pairs(taps45, factor_pair(-5, 1));
}

/// A strip is a whole narrow block or half of a wide one. Each loads its rows so as to stay within the block's reach.
enum class Strip { kOnly4, kOnly8, kLeft8, kRight8 };

template <Strip S>
inline constexpr int kStripWidth = S == Strip::kOnly4 ? 4 : 8;

template <Strip S>
inline __m128i load_window(const uint8_t* row) {
    if constexpr (S == Strip::kLeft8) return load16(row - 2);
    if constexpr (S == Strip::kRight8) return load16(row - 5);
    return load_halves<8>(row - 2, row + kStripWidth<S> - 5);
}

/// The shuffle that takes the taps `Tap` and `Tap` + 1 of each column from such a window.
template <Strip S, int Tap>
inline constexpr auto kTapPairs = [] {
    std::array<uint8_t, 16> shuffle{};
    for (int i = 0; i < 2 * kStripWidth<S>; ++i) {
        const int sample = i / 2 + i % 2 + Tap;
        const bool moved = S == Strip::kRight8 || (S != Strip::kLeft8 && sample >= 8);
        shuffle[i] = static_cast<uint8_t>(moved ? sample + 11 - kStripWidth<S> : sample);
    }
    return shuffle;
}();

template <Strip S>
inline Words horizontal_sums(const uint8_t* row) {
    const __m128i window = load_window<S>(row);
    return six_tap(_mm_shuffle_epi8(window, load16(kTapPairs<S, 0>.data())),
                   _mm_shuffle_epi8(window, load16(kTapPairs<S, 2>.data())),
                   _mm_shuffle_epi8(window, load16(kTapPairs<S, 4>.data())));
}

/// Yields the unclipped half samples of one kind, row after row. It is made with the block's first row, and `next` is
/// told each row in turn.
template <LumaTerm::Kind Kind, Strip S>
class HalfSamples;

template <Strip S>
class HalfSamples<LumaTerm::kHorizontal, S> {
public:
    explicit HalfSamples(Block<const uint8_t>) {}
    Words next(Block<const uint8_t> src) { return round_shift<5>(horizontal_sums<S>(src.data)); }
};

template <Strip S>
class HalfSamples<LumaTerm::kVertical, S> {
public:
    explicit HalfSamples(Block<const uint8_t> src) : last_row_(load_row<kStripWidth<S>>(src.row(-2))) {
        pairs_[0] = pair_with(src.row(-1));
        pairs_[1] = pair_with(src.row(0));
        pairs_[2] = pair_with(src.row(1));
        pairs_[3] = pair_with(src.row(2));
    }

    Words next(Block<const uint8_t> src) {
        const __m128i newest = pair_with(src.row(3));
        const Words sums = six_tap(pairs_[0], pairs_[2], newest);
        pairs_[0] = pairs_[1];
        pairs_[1] = pairs_[2];
        pairs_[2] = pairs_[3];
        pairs_[3] = newest;
        return round_shift<5>(sums);
    }

private:
    __m128i pair_with(const uint8_t* row) {
        const __m128i previous = last_row_;
        last_row_ = load_row<kStripWidth<S>>(row);
        return _mm_unpacklo_epi8(previous, last_row_);
    }

    __m128i last_row_;
    __m128i pairs_[4];  ///< Each row interleaved with the one below.
};

template <Strip S>
class HalfSamples<LumaTerm::kCentre, S> {
public:
    explicit HalfSamples(Block<const uint8_t> src)
        : sums_{horizontal_sums<S>(src.row(-2)), horizontal_sums<S>(src.row(-1)), horizontal_sums<S>(src.row(0)),
                horizontal_sums<S>(src.row(1)), horizontal_sums<S>(src.row(2))} {}

    Words next(Block<const uint8_t> src) {
        const Words newest = horizontal_sums<S>(src.row(3));
        const Words outer = sums_[0] + newest;
        const Words middle = sums_[1] + sums_[4];
        const Words inner = sums_[2] + sums_[3];
        sums_ = {sums_[1], sums_[2], sums_[3], sums_[4], newest};
        // (outer - 5 * middle + 20 * inner) >> 4 in steps that stay within 16 bits. The one sum that can saturate does
        // so only where the sample is clipped anyway.
        const Words partial{_mm_adds_epi16((((outer - middle) >> 2) - middle).lanes, inner.lanes)};
        return round_shift<6>((partial >> 2) + inner);
    }

    /// The horizontal half samples of the row that `next` has just made (0) or the one below (1), which come for free.
    Words horizontal(int dy) const { return round_shift<5>(sums_[1 + dy]); }

private:
    std::array<Words, 5> sums_;
};

struct TermValues {
    Words first;
    Words second;
};

/// Yields the half-sample terms of a position, row after row.
template <int Position, Strip S>
class StripFilter {
    static constexpr LumaTerm kFirst = luma_recipe(Position).first;
    static constexpr LumaTerm kSecond = luma_recipe(Position).second;
    static constexpr bool kHasSecond = kSecond != kFirst && kSecond.kind != LumaTerm::kInteger;

public:
    explicit StripFilter(Block<const uint8_t> src)
        : first_(src.at(kFirst.dx, kFirst.dy)), second_(src.at(kSecond.dx, kSecond.dy)) {}

    TermValues next(Block<const uint8_t> src) {
        const Words first = first_.next(src.at(kFirst.dx, kFirst.dy));
        if constexpr (!kHasSecond) {
            return {first, first};
        } else if constexpr (kFirst.kind == LumaTerm::kCentre && kSecond.kind == LumaTerm::kHorizontal) {
            return {first, first_.horizontal(kSecond.dy)};
        } else {
            return {first, second_.next(src.at(kSecond.dx, kSecond.dy))};
        }
    }

private:
    HalfSamples<kFirst.kind, S> first_;
    HalfSamples<kHasSecond ? kSecond.kind : LumaTerm::kHorizontal, S> second_;  ///< Stateless where it is not needed.
};

template <Store How, int Width>
inline void store_prediction(Block<uint8_t> dst, __m128i samples) {
    if constexpr (How == kAverage) samples = _mm_avg_epu8(samples, load_rows<Width>(dst));
    store_rows<Width>(dst, samples);
}

/// One vector of a position's samples, from the terms of its low and high half.
template <int Width, int Position>
inline __m128i combine_terms(TermValues low, TermValues high, Block<const uint8_t> src) {
    constexpr LumaRecipe kRecipe = luma_recipe(Position);
    const __m128i first = pack_samples(low.first, high.first);
    if constexpr (kRecipe.second == kRecipe.first) return first;
    if constexpr (kRecipe.second.kind == LumaTerm::kInteger)
        return _mm_avg_epu8(first, load_rows<Width>(src.at(kRecipe.second.dx, kRecipe.second.dy)));
    return _mm_avg_epu8(first, pack_samples(low.second, high.second));
}

template <Store How, int Position, Strip S>
inline void interpolate_strip(Block<uint8_t> dst, Block<const uint8_t> src, int height) {
    StripFilter<Position, S> filter(src);
    for (; height > 0; height -= 2, src = src.at(0, 2), dst = dst.at(0, 2)) {
        const TermValues upper = filter.next(src);
        const TermValues lower = filter.next(src.at(0, 1));
        store_prediction<How, kStripWidth<S>>(dst, combine_terms<kStripWidth<S>, Position>(upper, lower, src));
    }
}

template <Store How, int Position>
inline void interpolate_both_strips(Block<uint8_t> dst, Block<const uint8_t> src, int height) {
    StripFilter<Position, Strip::kLeft8> left(src);
    StripFilter<Position, Strip::kRight8> right(src.at(8, 0));
    for (; height > 0; height -= 2) {
#pragma GCC unroll 2
        for (int i = 0; i < 2; ++i, src = src.at(0, 1), dst = dst.at(0, 1))
            store_prediction<How, 16>(dst, combine_terms<16, Position>(left.next(src), right.next(src.at(8, 0)), src));
    }
}

template <Store How, int Width>
inline void copy_block(Block<uint8_t> dst, Block<const uint8_t> src, int height) {
    for (; height > 0; height -= 2) {
#pragma GCC unroll 2
        for (int i = 0; i < 2; ++i, src = src.at(0, 1), dst = dst.at(0, 1)) {
            const __m128i row = load_row<Width>(src.data);
            store_row<Width>(dst.data, How == kAverage ? _mm_avg_epu8(row, load_row<Width>(dst.data)) : row);
        }
    }
}

template <Store How, int Width, int Position>
inline void interpolate_luma(Block<uint8_t> dst, Block<const uint8_t> src, int height) {
    if constexpr (Position == 0) {
        copy_block<How, Width>(dst, src, height);
    } else if constexpr (Width < 16) {
        interpolate_strip<How, Position, Width == 4 ? Strip::kOnly4 : Strip::kOnly8>(dst, src, height);
    } else if constexpr (luma_recipe(Position).first.kind == LumaTerm::kCentre) {
        // There are too few registers to run two centre filters side by side.
        interpolate_strip<How, Position, Strip::kLeft8>(dst, src, height);
        interpolate_strip<How, Position, Strip::kRight8>(dst.at(8, 0), src.at(8, 0), height);
    } else {
        interpolate_both_strips<How, Position>(dst, src, height);
    }
}

/// One row of both chroma planes, each sample interleaved with the one `right` of it.
struct ChromaPairs {
    __m128i cb;
    __m128i cr;
};

template <int Width>
inline ChromaPairs load_chroma_pairs(const ChromaBlocks<const uint8_t>& src, ptrdiff_t offset, ptrdiff_t right) {
    return {_mm_unpacklo_epi8(load_row<Width>(src.cb + offset), load_row<Width>(src.cb + right + offset)),
            _mm_unpacklo_epi8(load_row<Width>(src.cr + offset), load_row<Width>(src.cr + right + offset))};
}

template <Store How, int Width>
inline void interpolate_chroma(ChromaBlocks<uint8_t> dst, ChromaBlocks<const uint8_t> src, int height, int x_frac,
                               int y_frac) {
    if ((x_frac | y_frac) == 0) {
        copy_block<How, Width>(dst.plane(0), src.plane(0), height);
        copy_block<How, Width>(dst.plane(1), src.plane(1), height);
        return;
    }
    // One loop serves all fractions, since branches on them are hard to predict. Where a fraction is 0, a sample serves
    // as its own neighbour, so nothing beyond the block is read.
    const ptrdiff_t right = x_frac != 0;
    const int lower_weight = y_frac != 0 ? y_frac : 8;
    const int row_factors = x_frac * 256 + 8 - x_frac;
    const __m128i upper_factors = _mm_set1_epi16(static_cast<int16_t>(row_factors * (8 - lower_weight)));
    const __m128i lower_factors = _mm_set1_epi16(static_cast<int16_t>(row_factors * lower_weight));

    ChromaPairs upper = load_chroma_pairs<Width>(src, 0, right);
    ptrdiff_t offset = y_frac != 0 ? src.stride : 0;
    for (; height > 0; height -= 2) {
#pragma GCC unroll 2
        for (int i = 0; i < 2; ++i, offset += src.stride, dst = dst.at(0, 1)) {
            const ChromaPairs lower = load_chroma_pairs<Width>(src, offset, right);
            const Words cb = multiply_pairs(upper.cb, upper_factors) + multiply_pairs(lower.cb, lower_factors);
            const Words cr = multiply_pairs(upper.cr, upper_factors) + multiply_pairs(lower.cr, lower_factors);
            __m128i samples = pack_samples(round_shift<6>(cb), round_shift<6>(cr));
            if constexpr (How == kAverage) samples = _mm_avg_epu8(samples, load_halves<Width>(dst.cb, dst.cr));
            store_halves<Width>(dst.cb, dst.cr, samples);
            upper = lower;
        }
    }
}

/// Copies a window in strips of `Width` columns; neither the window nor the plane may be narrower. Each strip is loaded
/// from the nearest place that lies inside the plane, and a shuffle repeats the edge sample.
template <int Width>
inline void copy_clamped(Block<uint8_t> dst, Block<const uint8_t> plane, int plane_width, int plane_height,
                         Window window) {
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int strip = 0; strip < window.width; strip += Width) {
        const int x = std::min(strip, window.width - Width);
        const int inside = std::clamp(window.x + x, 0, plane_width - Width);
        const int shift = std::clamp(window.x + x - inside, -Width, Width);
        const __m128i raised = _mm_add_epi8(lanes, _mm_set1_epi8(static_cast<char>(Width + shift)));
        const __m128i shuffle = _mm_min_epu8(_mm_subs_epu8(raised, _mm_set1_epi8(Width)), _mm_set1_epi8(Width - 1));
        for (int y = 0; y < window.height; ++y) {
            const uint8_t* from = &plane(inside, std::clamp(window.y + y, 0, plane_height - 1));
            store_row<Width>(&dst(x, y), _mm_shuffle_epi8(load_row<Width>(from), shuffle));
        }
    }
}

}  // namespace x86
KVX_VARIANT_END
}  // namespace kvx::h264::dsp
