// AVX2 forms of the luma interpolation of blocks 16 samples wide, for 8-bit samples. A 256-bit vector holds one row,
// columns 0 to 7 in its lower half and 8 to 15 in its upper one, and each half is computed as the SSSE3 forms compute
// their strips of eight columns, so the bytes are theirs; a single centre filter covers the whole width. Chroma
// blocks eight samples wide likewise hold a row of Cb and the same row of Cr, and those four wide two such rows.
#pragma once

#include <array>
#include <utility>

#include "primitives/dispatch/avx2_words.h"
#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h264/interpolation_x86.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx::h264::dsp {

KVX_AVX2_BEGIN
namespace avx2 {

using kvx::KVX_VARIANT_NAMESPACE::avx2::bits;
using kvx::KVX_VARIANT_NAMESPACE::avx2::join;
using kvx::KVX_VARIANT_NAMESPACE::avx2::load_pair;
using kvx::KVX_VARIANT_NAMESPACE::avx2::words;

/// Columns 0 to 7 of a row in the low bytes of the lower half, and columns 8 to 15 in those of the upper half.
inline __m256i load_spread(const uint8_t* row) {
    return _mm256_permute4x64_epi64(_mm256_castsi128_si256(load16(row)), 0x50);
}

/// (value + (1 << (Shift - 1))) >> Shift
template <int Shift>
inline WordRows round_shift(WordRows value) {
    return words(_mm256_mulhrs_epi16(bits(value), _mm256_set1_epi16(1 << (15 - Shift))));
}

inline WordRows multiply_pairs(__m256i sample_pairs, int first, int second) {
    const __m256i factors = _mm256_set1_epi16(static_cast<int16_t>(second * 256 + (first & 0xFF)));
    return words(_mm256_maddubs_epi16(sample_pairs, factors));
}

/// The six-tap sums of samples interleaved in pairs. They lie in [-2550, 10710].
inline WordRows six_tap(__m256i taps01, __m256i taps23, __m256i taps45) {
    return multiply_pairs(taps01, 1, -5) + multiply_pairs(taps23, 20, 20) + multiply_pairs(taps45, -5, 1);
}

/// The shuffles of the two strips side by side.
template <int Tap>
inline constexpr auto kTapPairs = [] {
    std::array<uint8_t, 32> shuffle{};
    for (int i = 0; i < 16; ++i) {
        shuffle[i] = x86::kTapPairs<x86::Strip::kLeft8, Tap>[i];
        shuffle[16 + i] = x86::kTapPairs<x86::Strip::kRight8, Tap>[i];
    }
    return shuffle;
}();

/// Reads columns -2 to 18, as the two strips do.
inline WordRows horizontal_sums(const uint8_t* row) {
    const __m256i window = load_pair(row - 2, row + 3);
    const auto taps = [window](const std::array<uint8_t, 32>& pairs) {
        return _mm256_shuffle_epi8(window, _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(pairs.data())));
    };
    return six_tap(taps(kTapPairs<0>), taps(kTapPairs<2>), taps(kTapPairs<4>));
}

/// Yields the unclipped half samples of one kind, row after row, as x86::HalfSamples does.
template <LumaTerm::Kind Kind>
class HalfSamples;

template <>
class HalfSamples<LumaTerm::kHorizontal> {
public:
    explicit HalfSamples(Block<const uint8_t>) {}
    WordRows next(Block<const uint8_t> src) { return round_shift<5>(horizontal_sums(src.data)); }
};

template <>
class HalfSamples<LumaTerm::kVertical> {
public:
    explicit HalfSamples(Block<const uint8_t> src) : last_row_(load_spread(src.row(-2))) {
        pairs_[0] = pair_with(src.row(-1));
        pairs_[1] = pair_with(src.row(0));
        pairs_[2] = pair_with(src.row(1));
        pairs_[3] = pair_with(src.row(2));
    }

    WordRows next(Block<const uint8_t> src) {
        const __m256i newest = pair_with(src.row(3));
        const WordRows sums = six_tap(pairs_[0], pairs_[2], newest);
        pairs_[0] = pairs_[1];
        pairs_[1] = pairs_[2];
        pairs_[2] = pairs_[3];
        pairs_[3] = newest;
        return round_shift<5>(sums);
    }

private:
    __m256i pair_with(const uint8_t* row) {
        const __m256i previous = last_row_;
        last_row_ = load_spread(row);
        return _mm256_unpacklo_epi8(previous, last_row_);
    }

    __m256i last_row_;
    __m256i pairs_[4];  ///< Each row interleaved with the one below.
};

template <>
class HalfSamples<LumaTerm::kCentre> {
public:
    explicit HalfSamples(Block<const uint8_t> src)
        : sums_{horizontal_sums(src.row(-2)), horizontal_sums(src.row(-1)), horizontal_sums(src.row(0)),
                horizontal_sums(src.row(1)), horizontal_sums(src.row(2))} {}

    WordRows next(Block<const uint8_t> src) {
        const WordRows newest = horizontal_sums(src.row(3));
        const WordRows outer = sums_[0] + newest;
        const WordRows middle = sums_[1] + sums_[4];
        const WordRows inner = sums_[2] + sums_[3];
        sums_ = {sums_[1], sums_[2], sums_[3], sums_[4], newest};
        const WordRows partial = words(_mm256_adds_epi16(bits(((outer - middle) >> 2) - middle), bits(inner)));
        return round_shift<6>((partial >> 2) + inner);
    }

    /// The horizontal half samples of the row that `next` has just made (0) or the one below (1).
    WordRows horizontal(int dy) const { return round_shift<5>(sums_[1 + dy]); }

private:
    std::array<WordRows, 5> sums_;
};

struct TermValues {
    WordRows first;
    WordRows second;
};

/// Yields the half-sample terms of a position other than 0, row after row. It is the strip filter of the SSSE3 forms
/// over 256-bit terms: a template shared by both would be compiled where it is defined, outside the AVX2 region, and
/// couldn't inline these terms.
template <int Position>
class TermFilter {
    static constexpr LumaTerm kFirst = luma_recipe(Position).first;
    static constexpr LumaTerm kSecond = luma_recipe(Position).second;
    static constexpr bool kHasSecond = kSecond != kFirst && kSecond.kind != LumaTerm::kInteger;

public:
    explicit TermFilter(Block<const uint8_t> src)
        : first_(src.at(kFirst.dx, kFirst.dy)), second_(src.at(kSecond.dx, kSecond.dy)) {}

    TermValues next(Block<const uint8_t> src) {
        const WordRows first = first_.next(src.at(kFirst.dx, kFirst.dy));
        if constexpr (!kHasSecond) {
            return {first, first};
        } else if constexpr (kFirst.kind == LumaTerm::kCentre && kSecond.kind == LumaTerm::kHorizontal) {
            return {first, first_.horizontal(kSecond.dy)};
        } else {
            return {first, second_.next(src.at(kSecond.dx, kSecond.dy))};
        }
    }

private:
    HalfSamples<kFirst.kind> first_;
    HalfSamples<kHasSecond ? kSecond.kind : LumaTerm::kHorizontal> second_;  ///< Stateless where it is not needed.
};

/// Two rows of words clipped to samples, the upper row in the lower half.
inline __m256i pack_rows(WordRows upper, WordRows lower) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(bits(upper), bits(lower)), 0xD8);
}

template <int Position>
inline __m256i combine_terms(TermValues upper, TermValues lower, Block<const uint8_t> src) {
    constexpr LumaRecipe kRecipe = luma_recipe(Position);
    const __m256i first = pack_rows(upper.first, lower.first);
    if constexpr (kRecipe.second == kRecipe.first) {
        return first;
    } else if constexpr (kRecipe.second.kind == LumaTerm::kInteger) {
        const Block<const uint8_t> integer = src.at(kRecipe.second.dx, kRecipe.second.dy);
        return _mm256_avg_epu8(first, load_pair(integer.row(0), integer.row(1)));
    } else {
        return _mm256_avg_epu8(first, pack_rows(upper.second, lower.second));
    }
}

template <Store How, int Position>
void interpolate_luma_16(Block<uint8_t> dst, Block<const uint8_t> src, int height, int /*bit_depth*/) {
    TermFilter<Position> filter(src);
    for (; height > 0; height -= 2, src = src.at(0, 2), dst = dst.at(0, 2)) {
        const TermValues upper = filter.next(src);
        const TermValues lower = filter.next(src.at(0, 1));
        __m256i samples = combine_terms<Position>(upper, lower, src);
        if constexpr (How == kAverage) samples = _mm256_avg_epu8(samples, load_pair(dst.row(0), dst.row(1)));
        store16(dst.row(0), _mm256_castsi256_si128(samples));
        store16(dst.row(1), _mm256_extracti128_si256(samples, 1));
    }
}

/// Puts these forms into the table for the positions 1 to 15.
template <int... Positions>
void use_luma_forms(InterKernels<uint8_t>& table, std::integer_sequence<int, Positions...>) {
    ((table.luma[kPut][width_index(16)][Positions + 1] = interpolate_luma_16<kPut, Positions + 1>), ...);
    ((table.luma[kAverage][width_index(16)][Positions + 1] = interpolate_luma_16<kAverage, Positions + 1>), ...);
}

/// A row of eight samples of both chroma planes, Cb in the lower half and Cr in the upper, each paired with the one
/// `right` of it as the SSSE3 form pairs them.
inline __m256i load_chroma_pairs(const uint8_t* cb, const uint8_t* cr, ptrdiff_t right) {
    const __m128i cb_pairs = _mm_unpacklo_epi8(load_row<8>(cb), load_row<8>(cb + right));
    const __m128i cr_pairs = _mm_unpacklo_epi8(load_row<8>(cr), load_row<8>(cr + right));
    return join(cb_pairs, cr_pairs);
}

/// The factors of the pairs of the upper and the lower row, as the SSSE3 form makes them. Where a fraction is 0, a
/// sample is its own neighbour and the lower row the upper one.
struct ChromaFactors {
    __m256i upper;
    __m256i lower;
};
inline ChromaFactors chroma_factors(int x_frac, int y_frac) {
    const int lower_weight = y_frac != 0 ? y_frac : 8;
    const int row_factors = x_frac * 256 + 8 - x_frac;
    return {_mm256_set1_epi16(static_cast<int16_t>(row_factors * (8 - lower_weight))),
            _mm256_set1_epi16(static_cast<int16_t>(row_factors * lower_weight))};
}

/// The SSSE3 form for blocks eight samples wide, with both planes in one vector: the same sums, and so the same bytes.
template <Store How>
void interpolate_chroma_8(const ChromaBlocks<uint8_t>& dst, const ChromaBlocks<const uint8_t>& src, int height,
                          int x_frac, int y_frac) {
    if ((x_frac | y_frac) == 0) return x86::interpolate_chroma<How, 8>(dst, src, height, 0, 0);
    const ptrdiff_t right = x_frac != 0;
    const auto [upper_factors, lower_factors] = chroma_factors(x_frac, y_frac);

    // Held in locals: read through the references, they would be loaded again after every store.
    const ptrdiff_t src_stride = src.stride, dst_stride = dst.stride;
    const uint8_t* from_cb = src.cb;
    const uint8_t* from_cr = src.cr;
    uint8_t* to_cb = dst.cb;
    uint8_t* to_cr = dst.cr;
    __m256i upper = load_chroma_pairs(from_cb, from_cr, right);
    if (y_frac != 0) {
        from_cb += src_stride;
        from_cr += src_stride;
    }
    for (; height > 0; height -= 2, to_cb += 2 * dst_stride, to_cr += 2 * dst_stride) {
        WordRows rows[2];
        for (WordRows& row : rows) {
            const __m256i lower = load_chroma_pairs(from_cb, from_cr, right);
            row = round_shift<6>(words(_mm256_maddubs_epi16(upper, upper_factors)) +
                                 words(_mm256_maddubs_epi16(lower, lower_factors)));
            upper = lower;
            from_cb += src_stride;
            from_cr += src_stride;
        }
        // Both rows of Cb in the lower half, both of Cr in the upper.
        __m256i samples = _mm256_packus_epi16(bits(rows[0]), bits(rows[1]));
        if constexpr (How == kAverage) {
            const __m256i before =
                join(load_halves<8>(to_cb, to_cb + dst_stride), load_halves<8>(to_cr, to_cr + dst_stride));
            samples = _mm256_avg_epu8(samples, before);
        }
        store_halves<8>(to_cb, to_cb + dst_stride, _mm256_castsi256_si128(samples));
        store_halves<8>(to_cr, to_cr + dst_stride, _mm256_extracti128_si256(samples, 1));
    }
}

/// A row of four samples of both chroma planes, paired as the SSSE3 form pairs them: Cb in the lower eight bytes, Cr
/// in the upper.
inline __m128i load_chroma_pairs_4(const uint8_t* cb, const uint8_t* cr, ptrdiff_t right) {
    const __m128i samples = _mm_unpacklo_epi32(load_row<4>(cb), load_row<4>(cr));
    const __m128i neighbours = _mm_unpacklo_epi32(load_row<4>(cb + right), load_row<4>(cr + right));
    return _mm_unpacklo_epi8(samples, neighbours);
}

/// The SSSE3 form for blocks four samples wide, with two rows of both planes in one vector: the same sums, and so the
/// same bytes.
template <Store How>
void interpolate_chroma_4(const ChromaBlocks<uint8_t>& dst, const ChromaBlocks<const uint8_t>& src, int height,
                          int x_frac, int y_frac) {
    if ((x_frac | y_frac) == 0) return x86::interpolate_chroma<How, 4>(dst, src, height, 0, 0);
    const ptrdiff_t right = x_frac != 0;
    const auto [upper_factors, lower_factors] = chroma_factors(x_frac, y_frac);

    // Held in locals: read through the references, they would be loaded again after every store.
    const ptrdiff_t src_stride = src.stride, dst_stride = dst.stride;
    const ptrdiff_t below = y_frac != 0 ? src_stride : 0;
    const uint8_t* from_cb = src.cb;
    const uint8_t* from_cr = src.cr;
    uint8_t* to_cb = dst.cb;
    uint8_t* to_cr = dst.cr;
    __m128i upper = load_chroma_pairs_4(from_cb, from_cr, right);
    for (; height > 0; height -= 2) {
        const __m128i middle = load_chroma_pairs_4(from_cb + below, from_cr + below, right);
        const __m128i lower = load_chroma_pairs_4(from_cb + src_stride + below, from_cr + src_stride + below, right);
        // The first row in the lower half, the second in the upper; each half holds Cb and then Cr.
        const WordRows sums = round_shift<6>(words(_mm256_maddubs_epi16(join(upper, middle), upper_factors)) +
                                             words(_mm256_maddubs_epi16(join(middle, lower), lower_factors)));
        __m256i samples = _mm256_packus_epi16(bits(sums), bits(sums));
        if constexpr (How == kAverage) {
            const __m256i before =
                join(_mm_unpacklo_epi32(load_row<4>(to_cb), load_row<4>(to_cr)),
                     _mm_unpacklo_epi32(load_row<4>(to_cb + dst_stride), load_row<4>(to_cr + dst_stride)));
            samples = _mm256_avg_epu8(samples, before);
        }
        const __m128i first = _mm256_castsi256_si128(samples), second = _mm256_extracti128_si256(samples, 1);
        store_row<4, 0>(to_cb, first);
        store_row<4, 1>(to_cr, first);
        store_row<4, 0>(to_cb + dst_stride, second);
        store_row<4, 1>(to_cr + dst_stride, second);
        upper = lower;  // Where y_frac is 0, the upper rows have no weight.
        from_cb += 2 * src_stride;
        from_cr += 2 * src_stride;
        to_cb += 2 * dst_stride;
        to_cr += 2 * dst_stride;
    }
}

inline void use_chroma_forms(InterKernels<uint8_t>& table) {
    table.chroma[kPut][width_index(8)] = interpolate_chroma_8<kPut>;
    table.chroma[kAverage][width_index(8)] = interpolate_chroma_8<kAverage>;
}

}  // namespace avx2
KVX_AVX2_END
}  // namespace kvx::h264::dsp
#endif
