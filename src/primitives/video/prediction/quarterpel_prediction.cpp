/*
 * Interpolates blocks at quarter-sample positions with an 8-tap half-sample filter, whose result
 * is averaged with the nearer whole sample for the odd quarters. The three entry points
 * instantiate `interpolate`, which splits the position into a horizontal and a vertical fraction
 * and runs filter_row, filter_columns or both, rows first. KVX_VARIANT selects at compile time
 * between SSE forms of these two and plain loops over quarter_sample. Both take their out-of-range
 * indices through `mirrored`, so no sample beyond the block's extra column and row is read.
 */
#include "primitives/video/prediction/quarterpel_prediction.h"

#include <algorithm>
#include <cstring>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"

namespace kvx {
namespace {

/// Out of 32, for the samples from 3 before to 4 behind the one that a half sample follows.
constexpr int8_t kTaps[8] = {-1, 3, -6, 20, 20, -6, 3, -1};

/// The sample that stands for `index` in a line of the samples 0 to `last`.
constexpr int mirrored(int index, int last) {
    // The edge sample itself is repeated: -1 gives 0 and -3 gives 2; with `last` 8, 9 gives 8 and
    // 11 gives 6. One reflection is enough, as the taps reach at most 3 samples past either end.
    return index < 0 ? -1 - index : index > last ? 2 * last + 1 - index : index;
}

/// For 8 results from `first` on, each pair of taps, and a register that starts at sample `loaded`: the samples' lanes.
[[maybe_unused]] constexpr std::array<std::array<int8_t, 16>, 4> tap_shuffles(int first, int loaded, int last) {
    // Lanes 2i and 2i + 1 hold the two samples that result first + i multiplies by the pair's
    // taps. For first 0 and pair 0, lanes 0 and 1 want samples -3 and -2, which mirror to 2 and 1.
    std::array<std::array<int8_t, 16>, 4> shuffles{};
    for (int pair = 0; pair < 4; ++pair)
        for (int lane = 0; lane < 16; ++lane)
            shuffles[pair][lane] =
                static_cast<int8_t>(mirrored(first + lane / 2 + 2 * pair + lane % 2 - 3, last) - loaded);
    return shuffles;
}

}  // namespace

KVX_VARIANT_BEGIN
namespace {

/// Sample `n` at `fraction` (1 to 3) of a line of `Size` + 1 samples that lie `step` apart.
template <int Size>
uint8_t quarter_sample(const uint8_t* line, ptrdiff_t step, int n, int fraction, int rounding) {
    // The taps add up to 32, so 16 rounds the shift by 5 to nearest, and 15 sends exact halves
    // down.
    int sum = 16 - rounding;
    for (int k = 0; k < 8; ++k) sum += kTaps[k] * line[mirrored(n + k - 3, Size) * step];
    const int half = std::clamp(sum >> 5, 0, 255);
    // fraction / 2 is 0 for one quarter and 1 for three, which selects the whole sample before or
    // behind the half sample. The half sample is clipped before this mean, and `rounding` acts a
    // second time here.
    return static_cast<uint8_t>(fraction == 2 ? half : (half + line[(n + fraction / 2) * step] + 1 - rounding) >> 1);
}

#if KVX_VARIANT >= 2

/// `samples` holds the interleaved samples of a pair of taps. All sums lie in -3570..11746.
inline __m128i add_taps(__m128i sum, __m128i samples, int pair) {
    // _mm_maddubs_epi16 multiplies unsigned samples by signed taps, the even lane by the low byte.
    // The cast to uint8_t keeps a negative low tap from borrowing from the high one: -1 and 3 pack
    // to 3 * 256 + 255.
    const auto taps = static_cast<int16_t>(kTaps[2 * pair + 1] * 256 + static_cast<uint8_t>(kTaps[2 * pair]));
    return _mm_add_epi16(sum, _mm_maddubs_epi16(samples, _mm_set1_epi16(taps)));
}

/// From the sums of the left and right 8 half samples, and the whole samples that lie nearer to the result.
inline __m128i finish(__m128i left, __m128i right, __m128i whole, int fraction, int rounding) {
    // The saturating pack does the clipping to 0..255 that quarter_sample does with std::clamp.
    const __m128i half = _mm_packus_epi16(_mm_srai_epi16(left, 5), _mm_srai_epi16(right, 5));
    if (fraction == 2) return half;
    // _mm_avg_epu8 rounds up, so with `rounding` 1 an odd sum must lose 1: for 10 and 13 the
    // average is 12, the low bit of the XOR is 1, and the result is 11. `rounding` has to be
    // exactly 0 or 1 here.
    const __m128i odd = _mm_and_si128(_mm_xor_si128(half, whole), _mm_set1_epi8(static_cast<char>(rounding)));
    return _mm_sub_epi8(_mm_avg_epu8(half, whole), odd);
}

template <int Width>
inline void filter_row(const uint8_t* src, uint8_t* dst, int fraction, int rounding) {
    // The right half's samples are counted from 1 because it shuffles `behind`, which starts at
    // src + 1. Results 8 to 15 use samples 5 to 16 after mirroring, which lie in lanes 4 to 15 of
    // it.
    static constexpr auto kLeft = tap_shuffles(0, 0, Width), kRight = tap_shuffles(8, 1, 16);
    const __m128i behind = load_bytes<Width>(src + 1);
    // For a width of 8 the nine samples are joined from two loads of eight, so nothing past src[8]
    // is read. The overlapping lanes hold equal bytes, which the OR leaves as they are.
    const __m128i front = Width == 16 ? load16(src) : _mm_or_si128(load8(src), _mm_slli_si128(behind, 1));
    __m128i left = _mm_set1_epi16(static_cast<int16_t>(16 - rounding)), right = left;
    for (int pair = 0; pair < 4; ++pair) {
        left = add_taps(left, _mm_shuffle_epi8(front, load16(kLeft[pair].data())), pair);
        if (Width == 16) right = add_taps(right, _mm_shuffle_epi8(behind, load16(kRight[pair].data())), pair);
    }
    store_bytes<Width>(dst, finish(left, right, fraction == 3 ? behind : front, fraction, rounding));
}

template <int Width, int Height>
void filter_columns(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int fraction,
                    int rounding) {
    __m128i rows[Height + 7];
    // rows[y] holds line y - 3 after mirroring, so the taps of result y are rows[y] to rows[y +
    // 7], and the whole sample at or behind it is rows[y + 3] or rows[y + 4].
    for (int y = 0; y < Height + 7; ++y) rows[y] = load_bytes<Width>(src + mirrored(y - 3, Height) * src_step);
    for (int y = 0; y < Height; ++y) {
        __m128i left = _mm_set1_epi16(static_cast<int16_t>(16 - rounding)), right = left;
        for (int pair = 0; pair < 4; ++pair) {
            const __m128i upper = rows[y + 2 * pair], lower = rows[y + 2 * pair + 1];
            left = add_taps(left, _mm_unpacklo_epi8(upper, lower), pair);
            if (Width == 16) right = add_taps(right, _mm_unpackhi_epi8(upper, lower), pair);
        }
        store_bytes<Width>(dst + y * dst_step, finish(left, right, rows[y + 3 + fraction / 2], fraction, rounding));
    }
}

#else

template <int Width>
void filter_row(const uint8_t* src, uint8_t* dst, int fraction, int rounding) {
    // A line of the row filter has Width + 1 samples, one of the column filter Height + 1; that
    // size sets where mirroring starts.
    for (int x = 0; x < Width; ++x) dst[x] = quarter_sample<Width>(src, 1, x, fraction, rounding);
}

template <int Width, int Height>
void filter_columns(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int fraction,
                    int rounding) {
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            dst[y * dst_step + x] = quarter_sample<Height>(src + x, src_step, y, fraction, rounding);
}

#endif

template <int Width, int Height>
void interpolate(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int position, int rounding) {
    // Position 6, for example, is two quarters across and one down.
    const int across = position & 3, down = position >> 2 & 3;
    rounding &= 1;
    if (across == 0 && down == 0) {
        // src and dst must not overlap, as memcpy requires.
        for (int y = 0; y < Height; ++y) std::memcpy(dst + y * dst_step, src + y * src_step, Width);
    } else if (down == 0) {
        for (int y = 0; y < Height; ++y) filter_row<Width>(src + y * src_step, dst + y * dst_step, across, rounding);
    } else if (across == 0) {
        filter_columns<Width, Height>(src, src_step, dst, dst_step, down, rounding);
    } else {
        // The column filter needs one line more than the block has, hence Height + 1 filtered
        // rows. They are already rounded and clipped to 8 bits, so swapping the passes could
        // change results.
        uint8_t rows[(Height + 1) * Width];
        for (int y = 0; y <= Height; ++y) filter_row<Width>(src + y * src_step, rows + y * Width, across, rounding);
        filter_columns<Width, Height>(rows, Width, dst, dst_step, down, rounding);
    }
}

}  // namespace

void interpolate_quarterpel_8x8_mpeg4_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                         int position, int rounding) {
    interpolate<8, 8>(src, src_step, dst, dst_step, position, rounding);
}

void interpolate_quarterpel_16x8_mpeg4_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                          int position, int rounding) {
    interpolate<16, 8>(src, src_step, dst, dst_step, position, rounding);
}

// A position with both fractions reads 17 rows of 17 samples.
void interpolate_quarterpel_16x16_mpeg4_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                           int position, int rounding) {
    interpolate<16, 16>(src, src_step, dst, dst_step, position, rounding);
}

KVX_VARIANT_END
}  // namespace kvx
