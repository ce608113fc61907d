// The vector forms of VC-1's interpolation and deblocking. They use SSSE3 where the variant has it.
#pragma once

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/vc1/definitions.h"

namespace kvx::vc1 {
KVX_VARIANT_BEGIN
namespace x86 {

inline __m128i words(int value) {
    return _mm_set1_epi16(static_cast<int16_t>(value));
}

// Without the SSSE3 instruction, the larger of the value and its negation is the magnitude.
inline __m128i magnitude(__m128i value) {
#if KVX_VARIANT >= 2
    return _mm_abs_epi16(value);
#else
    return _mm_max_epi16(value, _mm_sub_epi16(_mm_setzero_si128(), value));
#endif
}

/// Weighs eight samples from each of two places, and adds them.
class TapPair {
public:
#if KVX_VARIANT >= 2
    // Packs the taps as signed bytes, the first one low. Multiplying by 256 instead of shifting
    // copes with a negative second tap: -4 and 53 become 0x35FC.
    TapPair(int first, int second) : taps_(words((first & 0xFF) + second * 256)) {}
    __m128i operator()(const uint8_t* a, const uint8_t* b) const {
        // Interleaving puts a sample of `a` before its partner from `b`, so the multiply-add meets
        // the taps in the same order.
        return _mm_maddubs_epi16(_mm_unpacklo_epi8(load8(a), load8(b)), taps_);
    }

private:
    __m128i taps_;
#else
    TapPair(int first, int second) : first_(words(first)), second_(words(second)) {}
    __m128i operator()(const uint8_t* a, const uint8_t* b) const {
        return _mm_add_epi16(_mm_mullo_epi16(load8_widened(a), first_), _mm_mullo_epi16(load8_widened(b), second_));
    }

private:
    __m128i first_, second_;
#endif
};

/// One pass of the bicubic filter over bytes.
class FourTaps {
public:
    FourTaps(int fraction, ptrdiff_t step, int rounding, int shift)
        : near_(scalar::kTaps[fraction][0], scalar::kTaps[fraction][1]),
          far_(scalar::kTaps[fraction][2], scalar::kTaps[fraction][3]),
          rounding_(words(rounding)),
          shift_(_mm_cvtsi32_si128(shift)),
          step_(step) {}

    // The sum fits signed 16-bit lanes: with taps such as -4, 53, 18 and -3 it lies between -7 *
    // 255 = -1785 and 71 * 255 = 18105. It can be negative, hence the arithmetic shift.
    __m128i operator()(const uint8_t* at) const {
        const __m128i sum = _mm_add_epi16(near_(at - step_, at), far_(at + step_, at + 2 * step_));
        return _mm_sra_epi16(_mm_add_epi16(sum, rounding_), shift_);
    }

private:
    TapPair near_, far_;
    __m128i rounding_, shift_;
    ptrdiff_t step_;
};

/// Writes the block from `eight(source, y, x)`, which gives eight samples in 16-bit lanes.
template <int Width, typename Eight>
[[gnu::always_inline]] inline void fill_block(const InterpolationBlock block, Eight eight) {
    for (int y = 0; y < block.height; ++y) {
        const uint8_t* source = block.source + y * block.source_step;
        const __m128i left = eight(source, y, 0);
        // `eight` gets the position as well as the source, so a caller can read from lines it has
        // filtered beforehand. Below a width of 16, the left half merely fills both halves of the
        // pack.
        const __m128i right = Width == 16 ? eight(source + 8, y, 8) : left;
        store_bytes<Width>(block.destination + y * block.destination_step, _mm_packus_epi16(left, right));
    }
}

template <int Width>
void copy_block(const InterpolationBlock block) {
    for (int y = 0; y < block.height; ++y)
        store_bytes<Width>(block.destination + y * block.destination_step,
                           load_bytes<Width>(block.source + y * block.source_step));
}

template <int Width>
void bicubic(const InterpolationBlock& block) {
    if (!block.fraction_x && !block.fraction_y) return copy_block<Width>(block);
    const scalar::BicubicRounding rounding(block);
    // The pass that runs first, or alone. When one fraction is 0, `BicubicRounding` gives this
    // pass the whole shift, and packing its words to bytes finishes the block.
    const FourTaps first =
        block.fraction_y ? FourTaps(block.fraction_y, block.source_step, rounding.vertical, rounding.vertical_shift)
                         : FourTaps(block.fraction_x, 1, rounding.horizontal, rounding.horizontal_shift);
    if (!block.fraction_x || !block.fraction_y)
        return fill_block<Width>(block, [&](const uint8_t* at, int, int) { return first(at); });

    // Column x holds the filtered sample x - 1. The horizontal pass needs Width + 3 columns, which
    // round up to Width + 8 for whole vectors. The height may be 16 at most.
    alignas(16) int16_t lines[16][Width + 8];
    for (int y = 0; y < block.height; ++y)
        for (int x = 0; x < Width + 8; x += 8)
            store16(&lines[y][x], first(block.source + y * block.source_step + x - 1));

    // Pairs of neighbours multiply into the even outputs, and from one place further into the odd ones.
    const int* taps = scalar::kTaps[block.fraction_x];
    // The horizontal pass needs 32-bit sums: two half positions can leave 18 * 255 >> 1 = 2295
    // after the vertical pass, and 18 * 2295 = 41310 exceeds a signed word.
    const __m128i near = _mm_unpacklo_epi16(words(taps[0]), words(taps[1]));
    const __m128i far = _mm_unpacklo_epi16(words(taps[2]), words(taps[3]));
    const __m128i offset = _mm_set1_epi32(rounding.horizontal);
    const auto alternate = [&](const int16_t* at) {
        return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(load16(at), near), _mm_madd_epi16(load16(at + 2), far)),
                             offset);
    };
    fill_block<Width>(block, [&](const uint8_t*, int y, int x) {
        // Shifts by 7, the horizontal shift whenever both fractions are set, and places the words
        // in one go. Bits 7 to 22 of a sum land in the low word for even outputs and in the high
        // word for odd ones, so an OR merges them in order without a shuffle.
        const __m128i even = _mm_srli_epi32(_mm_slli_epi32(alternate(&lines[y][x]), 9), 16);
        const __m128i odd = _mm_and_si128(_mm_slli_epi32(alternate(&lines[y][x + 1]), 9), _mm_set1_epi32(-0x10000));
        return _mm_or_si128(even, odd);
    });
}

/// Half-sample positions of the bilinear filter, whose weights make it an average of two or four samples:
/// (8a + 8b + 8 - r) >> 4 = (a + b + 1 - r) >> 1, and (4s + 8 - r) >> 4 = (s + 2 - r) >> 2 for the sum s of four.
template <int Width>
void average_block(const InterpolationBlock& block) {
    // Serves the one-directional case alone, where the partner lies either below or to the right.
    const ptrdiff_t step = block.fraction_y ? block.source_step : 1;
    const __m128i round_down = _mm_set1_epi8(static_cast<char>(block.rounding_control));
    const auto row = [&](int y) { return block.source + y * block.source_step; };
    const auto store = [&](int y, __m128i value) {
        store_bytes<Width>(block.destination + y * block.destination_step, value);
    };
    if (!block.fraction_x || !block.fraction_y) {
        for (int y = 0; y < block.height; ++y) {
            const __m128i a = load_bytes<Width>(row(y)), b = load_bytes<Width>(row(y) + step);
            // The byte average rounds up, and a and b differ in their lowest bit exactly when it
            // did so. Taking that bit off rounds down: 10 and 13 average to 12, or to 11 with a
            // `rounding_control` of 1.
            store(y, _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), round_down)));
        }
        return;
    }
    // The horizontal pair sums of each line serve two output lines. A line of 8 or fewer samples fills the lower
    // half of the words alone.
    constexpr int kHalves = Width == 16 ? 2 : 1;
    const __m128i zero = _mm_setzero_si128(), rounding = words(2 - block.rounding_control);
    const auto pair_sums = [&](int y, __m128i* sums) {
        const __m128i a = load_bytes<Width>(row(y)), b = load_bytes<Width>(row(y) + 1);
        sums[0] = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        if constexpr (kHalves == 2) sums[1] = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    };
    __m128i upper[kHalves], lower[kHalves];
    pair_sums(0, upper);
    for (int y = 0; y < block.height; ++y) {
        pair_sums(y + 1, lower);
        // Zeroed because a narrow block sets the first half alone, while the pack below reads
        // both.
        __m128i halves[2] = {};
        for (int half = 0; half < kHalves; ++half) {
            halves[half] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(upper[half], lower[half]), rounding), 2);
            upper[half] = lower[half];
        }
        store(y, _mm_packus_epi16(halves[0], halves[1]));
    }
}

template <int Width>
void bilinear(const InterpolationBlock& block) {
    const int fx = block.fraction_x, fy = block.fraction_y;
    if (!fx && !fy) return copy_block<Width>(block);
    // Even fractions, not both 0, mean half positions. What goes on from here has at least one odd
    // fraction.
    if (((fx | fy) & 1) == 0) return average_block<Width>(block);
    // Each line's interleaved pairs serve as the lower line of one output and the upper of the next.
    const __m128i upper_taps = words(((4 - fx) * (4 - fy) & 0xFF) | fx * (4 - fy) << 8);
    // The low byte weighs a sample and the high byte its right neighbour. For fx = fy = 1 the
    // upper pair is 9 and 3 and the lower one 3 and 1, 16 in total, so a weighted sum is at most
    // 16 * 255 = 4080 and fits a word.
    const __m128i lower_taps = words(((4 - fx) * fy & 0xFF) | fx * fy << 8);
    const __m128i rounding = words(8 - block.rounding_control);
    constexpr int kHalves = Width == 16 ? 2 : 1;
    const auto pairs = [&](int y, __m128i* result) {
        const uint8_t* at = block.source + y * block.source_step;
        for (int half = 0; half < kHalves; ++half)
            result[half] = _mm_unpacklo_epi8(load8(at + 8 * half), load8(at + 8 * half + 1));
    };
    const auto weigh = [](__m128i pairs, __m128i taps) {
#if KVX_VARIANT >= 2
        return _mm_maddubs_epi16(pairs, taps);
#else
        // Splits the pairs into words and weighs them separately. The taps are not negative, so a
        // logical shift extracts the high one.
        const __m128i low = _mm_set1_epi16(0xFF);
        const __m128i even = _mm_and_si128(pairs, low), odd = _mm_srli_epi16(pairs, 8);
        return _mm_add_epi16(_mm_mullo_epi16(even, _mm_and_si128(taps, low)),
                             _mm_mullo_epi16(odd, _mm_srli_epi16(taps, 8)));
#endif
    };
    __m128i upper[kHalves], lower[kHalves];
    pairs(0, upper);
    for (int y = 0; y < block.height; ++y) {
        pairs(y + 1, lower);
        __m128i sums[2];
        for (int half = 0; half < kHalves; ++half) {
            const __m128i sum = _mm_add_epi16(weigh(upper[half], upper_taps), weigh(lower[half], lower_taps));
            sums[half] = _mm_srli_epi16(_mm_add_epi16(sum, rounding), 4);
            upper[half] = lower[half];
        }
        // A narrow block packs its single half twice, since `sums[1]` is not set then.
        store_bytes<Width>(block.destination + y * block.destination_step,
                           _mm_packus_epi16(sums[0], sums[kHalves - 1]));
    }
}

inline void interpolate_bicubic(const InterpolationBlock& block) {
    // Widths other than 16 take the path for 8; unlike the bilinear filter, there is no form for
    // 4.
    block.width == 16 ? bicubic<16>(block) : bicubic<8>(block);
}

inline void interpolate_bilinear(const InterpolationBlock& block) {
    block.width == 8 ? bilinear<8>(block) : block.width == 16 ? bilinear<16>(block) : bilinear<4>(block);
}

/// Filters eight lines, one in each lane; `p` are their samples across the edge. Gives p[3] and p[4] as bytes.
[[gnu::always_inline]] inline __m128i deblock_lanes(const __m128i* p, int quantiser, int segments) {
    // Index 0, 2 and 4 here correspond to the offsets -4, -2 and 0 in `scalar::deblock_line`,
    // because p[4] is the first sample behind the edge.
    const auto activity = [&](int i) {
        const __m128i outer = _mm_slli_epi16(_mm_sub_epi16(p[i], p[i + 3]), 1);
        const __m128i inner = _mm_mullo_epi16(_mm_sub_epi16(p[i + 1], p[i + 2]), words(5));
        return _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(outer, inner), words(4)), 3);
    };
    // Halving the magnitude matches the scalar division, which truncates toward zero. The sign
    // returns from `difference` at the end.
    const __m128i difference = _mm_sub_epi16(p[3], p[4]), limit = _mm_srli_epi16(magnitude(difference), 1);
    const __m128i signed_a0 = activity(2), a0 = magnitude(signed_a0);
    const __m128i a3 = _mm_min_epi16(magnitude(activity(0)), magnitude(activity(4)));
    // Lanes 0 to 3 belong to the first segment and 4 to 7 to the second. A threshold of 0 switches
    // a segment off, as no magnitude is below 0.
    const __m128i thresholds = _mm_unpacklo_epi64(words(segments & kFirstSegment ? quantiser : 0),
                                                  words(segments & kSecondSegment ? quantiser : 0));
    __m128i filtered = _mm_and_si128(_mm_cmpgt_epi16(thresholds, a0), _mm_cmpgt_epi16(a0, a3));
    filtered = _mm_and_si128(filtered, _mm_cmpgt_epi16(limit, _mm_setzero_si128()));
    // Copies the verdict of lane 2 over lanes 0 to 3 and that of lane 6 over lanes 4 to 7. This
    // has to precede the sign test below: a third line whose correction comes to nothing still
    // lets the others be filtered, as in the scalar form.
    filtered = _mm_and_si128(filtered, _mm_shufflehi_epi16(_mm_shufflelo_epi16(filtered, 0xAA), 0xAA));
    // The correction opposes a0, and counts only where it brings the two samples together.
    filtered = _mm_and_si128(filtered, _mm_srai_epi16(_mm_xor_si128(signed_a0, difference), 15));
    // Lanes where a3 exceeds a0 give negative sizes here, but `filtered` masks them out.
    const __m128i size = _mm_min_epi16(_mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(a0, a3), words(5)), 3), limit);
    // All ones where the difference is negative, so the XOR and subtraction negate the size there.
    // For 100s before the edge and 108s behind it, the size is 15 >> 3 = 1 and d is -1, giving 101
    // and 107.
    const __m128i sign = _mm_srai_epi16(difference, 15);
    const __m128i d = _mm_sub_epi16(_mm_xor_si128(_mm_and_si128(size, filtered), sign), sign);
    return _mm_packus_epi16(_mm_sub_epi16(p[3], d), _mm_add_epi16(p[4], d));
}

// The eight columns are the lanes, so no transpose is needed. Both rows at the edge are written
// back whole; lanes that were not filtered have d = 0 and keep their values.
inline void deblock_horizontal_edge(uint8_t* pixels, ptrdiff_t step, int quantiser, int segments) {
    __m128i p[8];
    for (int i = 0; i < 8; ++i) p[i] = load8_widened(pixels + (i - 4) * step);
    const __m128i result = deblock_lanes(p, quantiser, segments);
    store8(pixels - step, result);
    store8(pixels, _mm_srli_si128(result, 8));
}

/// Touches no row of a second segment that isn't filtered.
inline void deblock_vertical_edge(uint8_t* pixels, ptrdiff_t step, int quantiser, int segments) {
    const auto two_rows = [&](int y) {
        return _mm_unpacklo_epi8(load8(pixels + y * step - 4), load8(pixels + (y + 1) * step - 4));
    };
    // When the second segment is off, rows 0 to 3 are loaded again in place of rows 4 to 7. Their
    // results land in lanes with a threshold of 0 and are not stored.
    const int second = segments & kSecondSegment ? 4 : 0;
    // Transposes by interleaving rows as bytes, then words, then double words, until one register
    // holds two columns of eight samples. Widened, they become p[0] to p[7], from four samples
    // before the edge to three behind it.
    const __m128i a = two_rows(0), b = two_rows(2), c = two_rows(second), d = two_rows(second + 2);
    const __m128i upper[2] = {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)};
    const __m128i lower[2] = {_mm_unpacklo_epi16(c, d), _mm_unpackhi_epi16(c, d)};
    __m128i p[8];
    for (int i = 0; i < 4; ++i) {
        const __m128i columns =
            i & 1 ? _mm_unpackhi_epi32(upper[i / 2], lower[i / 2]) : _mm_unpacklo_epi32(upper[i / 2], lower[i / 2]);
        p[2 * i] = _mm_unpacklo_epi8(columns, _mm_setzero_si128());
        p[2 * i + 1] = _mm_unpackhi_epi8(columns, _mm_setzero_si128());
    }
    const __m128i result = deblock_lanes(p, quantiser, segments);
    alignas(16) uint16_t pairs[8];
    // Pairs the two edge samples of a row, so that one 2-byte copy per row writes them and leaves
    // their neighbours untouched.
    store16(pairs, _mm_unpacklo_epi8(result, _mm_srli_si128(result, 8)));
    for (int y = 0; y < 4; ++y) std::memcpy(pixels + y * step - 1, &pairs[y], 2);
    for (int y = 4; second && y < 8; ++y) std::memcpy(pixels + y * step - 1, &pairs[y], 2);
}

}  // namespace x86
KVX_VARIANT_END
}  // namespace kvx::vc1
