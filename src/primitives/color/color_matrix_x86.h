// The vector forms of the colour matrices, exact in 32-bit sums. Each converts the row's whole blocks of eight pixels
// and answers how many pixels that were.
#pragma once

#include "primitives/color/color_matrix.h"
#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace x86 {

constexpr int kBlock = 8;

// Only the low 16 bits of `value` survive, read as signed: 104597 becomes -26475, which is 2 *
// 65536 less.
inline __m128i repeat16(int value) {
    return _mm_set1_epi16(static_cast<int16_t>(value));
}

/// The low 16 bits of two factors, for a multiply-add.
inline __m128i repeat_pair(int first, int second) {
    // Interleaving puts `first` in the even lanes and `second` in the odd ones, to match the pairs
    // that `pair_up` makes.
    return _mm_unpacklo_epi16(repeat16(first), repeat16(second));
}

inline __m128i load_centered(const uint8_t* samples, int center) {
    return _mm_sub_epi16(load8_widened(samples), repeat16(center));
}

inline void store_bgr32(uint8_t* dst, __m128i blue, __m128i green, __m128i red, __m128i alpha) {
    // Packing saturates, so this is where colours below 0 or above 255 are clamped; callers pass
    // them as they come.
    const __m128i blue_red = _mm_packus_epi16(blue, red);
    const __m128i green_alpha = _mm_packus_epi16(green, alpha);
    // `front` holds pairs of blue and green bytes and `back` pairs of red and alpha, so
    // interleaving them by 16 bits gives whole pixels: the first four, then the last four.
    const __m128i front = _mm_unpacklo_epi8(blue_red, green_alpha);
    const __m128i back = _mm_unpackhi_epi8(blue_red, green_alpha);
    store16(dst, _mm_unpacklo_epi16(front, back));
    store16(dst + 16, _mm_unpackhi_epi16(front, back));
}

/// Eight 32-bit lanes, or eight pairs of 16-bit lanes.
struct Wide {
    __m128i low, high;
};

inline Wide pair_up(__m128i first, __m128i second) {
    return {_mm_unpacklo_epi16(first, second), _mm_unpackhi_epi16(first, second)};
}

inline Wide multiply_add(Wide pairs, __m128i factors, Wide sum) {
    return {_mm_add_epi32(_mm_madd_epi16(pairs.low, factors), sum.low),
            _mm_add_epi32(_mm_madd_epi16(pairs.high, factors), sum.high)};
}

inline Wide repeat32(int value) {
    return {_mm_set1_epi32(value), _mm_set1_epi32(value)};
}

// The arithmetic shift rounds down, below zero too, so any other rounding must already be in the
// bias.
inline __m128i whole_part(Wide sum) {
    return _mm_packs_epi32(_mm_srai_epi32(sum.low, 16), _mm_srai_epi32(sum.high, 16));
}

/// A weight is a whole number plus its low 16 bits taken as a signed fraction, and only the fractions are multiplied.
/// The whole numbers of BT.601 are 1 for luma, 2 for blue and red, and 0 and -1 for green's Cb and Cr.
inline int ycbcr_to_bgr32(YcbcrRow src, uint8_t* bgr32, int count, const RgbMatrix matrix, uint8_t alpha) {
    int x = 0;
    for (; x + kBlock <= count; x += kBlock) {
        const __m128i y = load_centered(src.y + x, bt601::kBlack);
        const __m128i cb = load_centered(src.cb + x, bt601::kNeutral);
        const __m128i cr = load_centered(src.cr + x, bt601::kNeutral);
        const Wide y_cb = pair_up(y, cb);
        const Wide y_cr = pair_up(y, cr);

        const Wide blue = multiply_add(y_cb, repeat_pair(matrix.luma, matrix.blue_cb), repeat32(matrix.blue_bias));
        const Wide red = multiply_add(y_cr, repeat_pair(matrix.luma, matrix.red_cr), repeat32(matrix.red_bias));
        Wide green = multiply_add(y_cb, repeat_pair(matrix.luma, matrix.green_cb), repeat32(matrix.green_bias));
        // A multiply-add takes two terms and green has three. Cr comes in a second pass, with a
        // zero weight for the luma that is already counted.
        green = multiply_add(y_cr, repeat_pair(0, matrix.green_cr), green);

        // The whole numbers are fixed here, so every matrix passed in must share them. Adding them
        // after the shift is exact: for y = 100 and cr = 50, the weights 76309 and 104597 leave
        // 10773 * 100 - 26475 * 50 = -246450, which shifts to -4, and 100 + 2 * 50 - 4 = 196, the
        // same as from the full products.
        store_bgr32(bgr32 + 4 * x, _mm_add_epi16(whole_part(blue), _mm_add_epi16(y, _mm_add_epi16(cb, cb))),
                    _mm_add_epi16(whole_part(green), _mm_sub_epi16(y, cr)),
                    _mm_add_epi16(whole_part(red), _mm_add_epi16(y, _mm_add_epi16(cr, cr))), repeat16(alpha));
    }
    return x;
}

// Gives centered * weight / 512, rounded down; the caller's shift by 4 completes a division by
// 8192. With a weight of 8192, 100 becomes 12800, then 1600 and finally 100. `centered` must lie
// within -256 to 255 to survive the first shift.
inline __m128i coarse_term(__m128i centered, int weight) {
    return _mm_mulhi_epi16(_mm_slli_epi16(centered, 7), repeat16(weight));
}

inline int ycbcr_to_coarse_bgr32(YcbcrRow src, uint8_t* bgr32, int count) {
    using bt601::kCoarse;
    int x = 0;
    for (; x + kBlock <= count; x += kBlock) {
        const __m128i y = coarse_term(load_centered(src.y + x, bt601::kBlack), kCoarse.luma);
        const __m128i cb = load_centered(src.cb + x, bt601::kNeutral);
        const __m128i cr = load_centered(src.cr + x, bt601::kNeutral);
        const __m128i blue = _mm_add_epi16(y, coarse_term(cb, kCoarse.blue_cb));
        const __m128i red = _mm_add_epi16(y, coarse_term(cr, kCoarse.red_cr));
        // Green's weights are subtracted here, whereas `ycbcr_to_bgr32` adds signed ones.
        const __m128i green =
            _mm_sub_epi16(_mm_sub_epi16(y, coarse_term(cb, kCoarse.green_cb)), coarse_term(cr, kCoarse.green_cr));
        store_bgr32(bgr32 + 4 * x, _mm_srai_epi16(blue, 4), _mm_srai_epi16(green, 4), _mm_srai_epi16(red, 4),
                    _mm_setzero_si128());
    }
    return x;
}

/// Four pixels, or sums of pixels, with a 16-bit lane for each colour.
struct Pixels {
    __m128i blue_red, green_alpha;
};

inline Pixels load_pixels(const uint8_t* bgr32) {
    const __m128i bytes = load16(bgr32);
    // In a little-endian lane blue or red is the low byte and green or alpha the high one, so a
    // mask and a shift separate them.
    return {_mm_and_si128(bytes, repeat16(0xFF)), _mm_srli_epi16(bytes, 8)};
}

inline Pixels add_pixels(Pixels a, Pixels b) {
    return {_mm_add_epi16(a.blue_red, b.blue_red), _mm_add_epi16(a.green_alpha, b.green_alpha)};
}

/// The sums of neighbouring pixels of `left` and then of `right`.
inline __m128i add_neighbors(__m128i left, __m128i right) {
    // The casts only relabel the bits. Each 32-bit unit is one pixel's pair of lanes, and the
    // shuffles give a0 a2 b0 b2 and a1 a3 b1 b3, which add up to the four neighbouring pairs.
    const __m128 a = _mm_castsi128_ps(left);
    const __m128 b = _mm_castsi128_ps(right);
    return _mm_add_epi16(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

inline __m128i weigh(Pixels pixels, bt601::Weights weights, int bias) {
    const __m128i blue_red = _mm_madd_epi16(pixels.blue_red, repeat_pair(weights.blue, weights.red));
    // The zero weight keeps the fourth byte out of the sum.
    const __m128i green = _mm_madd_epi16(pixels.green_alpha, repeat_pair(weights.green, 0));
    return _mm_add_epi32(_mm_add_epi32(blue_red, green), _mm_set1_epi32(bias));
}

/// Luma's green weight doesn't fit a signed lane, but its half does.
inline __m128i weigh_luma(Pixels pixels) {
    using bt601::kLuma;
    // Halving an odd weight would lose a unit, and the doubled green would no longer make up for
    // it.
    static_assert(kLuma.green % 2 == 0);
    return weigh({pixels.blue_red, _mm_add_epi16(pixels.green_alpha, pixels.green_alpha)},
                 {kLuma.blue, kLuma.green / 2, kLuma.red}, bt601::kLumaBias);
}

inline int bgr32_to_luma(const uint8_t* bgr32, uint8_t* luma, int count) {
    int x = 0;
    for (; x + kBlock <= count; x += kBlock) {
        const uint8_t* block = bgr32 + 4 * x;
        const __m128i y = whole_part({weigh_luma(load_pixels(block)), weigh_luma(load_pixels(block + 16))});
        store8(luma + x, _mm_packus_epi16(y, y));
    }
    return x;
}

inline int bgr32_to_chroma(const uint8_t* upper, const uint8_t* lower, uint8_t* cb, uint8_t* cr, int count,
                           ChromaRounding rounding) {
    int x = 0;
    for (; x + kBlock <= count; x += kBlock) {
        const Pixels left = add_pixels(load_pixels(upper + 4 * x), load_pixels(lower + 4 * x));
        const Pixels right = add_pixels(load_pixels(upper + 4 * x + 16), load_pixels(lower + 4 * x + 16));
        const Pixels sums{add_neighbors(left.blue_red, right.blue_red),
                          add_neighbors(left.green_alpha, right.green_alpha)};
        // Lanes 0 to 3 become Cb and lanes 4 to 7 Cr, still summed over four pixels.
        const __m128i both = whole_part({weigh(sums, bt601::kCb, rounding.cb), weigh(sums, bt601::kCr, rounding.cr)});
        // The shift by 2 turns the sum of four pixels into their mean. With the 16 bits already
        // dropped, the bias therefore counts in units of 1 / 2^18.
        const __m128i centered = _mm_add_epi16(_mm_srai_epi16(both, 2), repeat16(bt601::kNeutral));
        const __m128i bytes = _mm_packus_epi16(centered, centered);
        store4(cb + x / 2, bytes);
        // Cr sits in bytes 4 to 7, and the shift brings it down to where `store4` takes it.
        store4(cr + x / 2, _mm_srli_epi64(bytes, 32));
    }
    return x;
}

}  // namespace x86
KVX_VARIANT_END
}  // namespace kvx
