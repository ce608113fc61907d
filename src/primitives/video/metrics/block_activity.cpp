/*
 * Measures one block for an encoder: its residual against a second block, its deviation from its
 * own mean, the differences between its rows, and how many samples have a steep gradient. The work
 * is done in templates that pick a vector or a scalar form at compile time, and the exported
 * functions fix their size and sample type. The 16x16 byte deviation may instead go to an AVX2
 * form, chosen on each call. No state is kept between calls.
 */
#include "primitives/video/metrics/block_activity.h"

#include <bit>
#include <cstdlib>

#include "primitives/video/metrics/block_metrics_avx2_x86.h"
#include "primitives/video/metrics/block_rows_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

// The vector forms rest on byte instructions such as _mm_sad_epu8, so 16-bit values take the
// scalar loops in every variant.
template <typename Sample>
constexpr bool kVectorised = kVariant != Variant::kGeneric && sizeof(Sample) == 1;

template <int Size>
void diff_block(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, int16_t* difference,
                ptrdiff_t difference_step) {
    for (int y = 0; y < Size; ++y, a += a_step, b += b_step, difference += difference_step) {
        if constexpr (kVectorised<uint8_t>) {
            for (int x = 0; x < Size; x += 8)
                store16(difference + x, rows::bits(rows::load_widened<8>(a + x) - rows::load_widened<8>(b + x)));
        } else {
            for (int x = 0; x < Size; ++x) difference[x] = static_cast<int16_t>(a[x] - b[x]);
        }
    }
}

// The vector form cuts `value` to a byte, so it must lie in 0 to 255. With 0 the result is the
// plain sum of the samples.
template <int Size, typename Sample>
int distance_from(int value, const Sample* block, ptrdiff_t step) {
    if constexpr (kVectorised<Sample>) {
        const __m128i flat = _mm_set1_epi8(static_cast<char>(value));
        __m128i sums = _mm_setzero_si128();
        for (int y = 0; y < Size; y += rows::kPerVector<Size>)
            sums = _mm_add_epi32(sums, _mm_sad_epu8(rows::load_packed<Size>(block + y * step, step), flat));
        return rows::sum_of_halves(sums);
    } else {
        int sum = 0;
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) sum += std::abs(block[y * step + x] - value);
        return sum;
    }
}

template <int Size, typename Sample>
int mean_abs_deviation(const Sample* block, ptrdiff_t step) {
    constexpr int kArea = Size * Size;
    // The inner call sums the block for its mean, the outer one measures against that mean. Adding
    // half the area rounds to nearest: an 8x8 sum of 1000 gives 1032 / 64 = 16. The mean of bytes
    // stays within 255, as distance_from needs.
    return distance_from<Size>((distance_from<Size>(0, block, step) + kArea / 2) / kArea, block, step);
}

/// The sum of absolute differences between each of `count` rows of 16 values and the row `distance` below it.
template <typename Value>
int row_differences(const Value* row, ptrdiff_t step, int count, int distance) {
    if constexpr (kVectorised<Value>) {
        __m128i sums = _mm_setzero_si128();
        for (int y = 0; y < count; ++y, row += step)
            sums = _mm_add_epi32(sums, _mm_sad_epu8(load16(row), load16(row + distance * step)));
        return rows::sum_of_halves(sums);
    } else {
        int sum = 0;
        for (int y = 0; y < count; ++y, row += step)
            for (int x = 0; x < 16; ++x) sum += std::abs(row[x] - row[x + distance * step]);
        return sum;
    }
}

template <typename Value>
FrameFieldActivity frame_field_activity(const Value* block, ptrdiff_t step) {
    // The frame sum skips the pair of rows 7 and 8. That leaves 7 + 7 pairs against the 14 of the
    // field sum, so the two compare directly.
    return {row_differences(block, step, 7, 1) + row_differences(block + 8 * step, step, 7, 1),
            row_differences(block, step, 14, 2)};
}

/// How many of the first 15 samples of `row` have a steep gradient.
template <typename Sample>
int count_gradients(const Sample* row, const Sample* below, int threshold) {
    if constexpr (kVectorised<Sample>) {
        const __m128i here = load16(row), right = _mm_srli_si128(here, 1), down = load16(below);
        // Saturating subtraction stops at 0, so the larger of rise and fall is the greatest
        // absolute difference to either neighbour. With 100 here, 90 to the right and 130 below,
        // rise is 30 and fall 10; a threshold of 20 leaves an excess of 10.
        const __m128i rise = _mm_subs_epu8(_mm_max_epu8(right, down), here);
        const __m128i fall = _mm_subs_epu8(here, _mm_min_epu8(right, down));
        const __m128i excess = _mm_subs_epu8(_mm_max_epu8(rise, fall), _mm_set1_epi8(static_cast<char>(threshold)));
        // The mask marks samples without excess, hence the inversion. 0x7FFF drops the sixteenth,
        // whose right neighbour is a zero shifted in.
        return std::popcount(~_mm_movemask_epi8(_mm_cmpeq_epi8(excess, _mm_setzero_si128())) & 0x7FFFu);
    } else {
        int count = 0;
        // The || counts a sample once even if it is steep in both directions.
        for (int x = 0; x < 15; ++x)
            count += std::abs(row[x] - row[x + 1]) > threshold || std::abs(row[x] - below[x]) > threshold;
        return count;
    }
}

template <typename Sample>
bool check_gradient_count(const Sample* block, ptrdiff_t step, int threshold, int limit) {
    int count = 0;
    // The count can't fall, so the loop may stop once it passes the limit. Row 15 is read only as
    // the lower neighbour of row 14.
    for (int y = 0; y < 15 && count <= limit; ++y, block += step)
        count += count_gradients(block, block + step, threshold);
    return count > limit;
}

}  // namespace

void diff_block_8x8_u8(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, int16_t* difference,
                       ptrdiff_t difference_step) {
    diff_block<8>(a, a_step, b, b_step, difference, difference_step);
}

void diff_block_16x16_u8(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, int16_t* difference,
                         ptrdiff_t difference_step) {
    diff_block<16>(a, a_step, b, b_step, difference, difference_step);
}

int compute_mean_abs_deviation_8x8_u8(const uint8_t* block, ptrdiff_t step) {
    return mean_abs_deviation<8>(block, step);
}

int compute_mean_abs_deviation_16x16_u8(const uint8_t* block, ptrdiff_t step) {
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2_side_by_side()) return avx2::mean_abs_deviation_16x16(block, step);
#endif
    return mean_abs_deviation<16>(block, step);
}

int compute_mean_abs_deviation_16x16_u16(const uint16_t* block, ptrdiff_t step) {
    return mean_abs_deviation<16>(block, step);
}

FrameFieldActivity compute_frame_field_activity_16x16_u8(const uint8_t* block, ptrdiff_t step) {
    return frame_field_activity(block, step);
}

FrameFieldActivity compute_frame_field_activity_16x16_s16(const int16_t* block, ptrdiff_t step) {
    return frame_field_activity(block, step);
}

bool check_gradient_count_16x16_u8(const uint8_t* block, ptrdiff_t step, int threshold, int limit) {
    return check_gradient_count(block, step, threshold, limit);
}

bool check_gradient_count_16x16_u16(const uint16_t* block, ptrdiff_t step, int threshold, int limit) {
    return check_gradient_count(block, step, threshold, limit);
}

KVX_VARIANT_END
}  // namespace kvx
