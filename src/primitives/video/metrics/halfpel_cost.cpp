/*
 * Measures how far a source block lies from a reference block at a whole-sample or half-sample
 * position, as a sum of absolute or squared differences. The plain sums come from the block metric
 * tables, picked by block size and sample type. sad_halfpel builds a prediction in memory only
 * when both half-sample bits are set, while ssd_halfpel does so for either bit, both through
 * interpolate. sad_halfpel_cross goes round the tables and costs four neighbouring positions in
 * one pass. The exported functions only fix the size of these templates, and nothing is kept
 * between calls.
 */
#include "primitives/video/metrics/halfpel_cost.h"

#include <cstdlib>

#include "primitives/video/metrics/block_metrics.h"
#include "primitives/video/metrics/block_metrics_avx2_x86.h"
#include "primitives/video/metrics/block_rows_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

// The two tables have different types, so the choice must stay `if constexpr`: the branch for the
// other sample size would not convert to the return type.
template <int Width, int Height, typename Sample>
const BlockMetrics<Sample>& metrics() {
    if constexpr (sizeof(Sample) == 1) {
        return block_metric_table_u8().of(Width, Height);
    } else {
        return block_metric_table_u16().of(Width, Height);
    }
}

/// Writes (a + b + c + d + 2) >> 2 of each sample and those `right` and `down` of it. With an offset of zero that is
/// the mean of two samples.
template <int Width, int Height, typename Sample>
void interpolate(const Sample* a, ptrdiff_t step, ptrdiff_t right, ptrdiff_t down, Sample* prediction) {
    // The prediction is packed, its rows `Width` samples apart whatever `step` is, so callers pass
    // `Width` as its step afterwards.
    for (int y = 0; y < Height; ++y, a += step, prediction += Width) {
        if constexpr (kVariant != Variant::kGeneric && sizeof(Sample) == 1) {
            const __m128i p = load_bytes<Width>(a), q = load_bytes<Width>(a + right);
            const __m128i r = load_bytes<Width>(a + down), s = load_bytes<Width>(a + down + right);
            const __m128i upper = _mm_avg_epu8(p, q), lower = _mm_avg_epu8(r, s);
            // The mean of the two means is one too high where both stages rounded up.
            const __m128i first_rounded = _mm_or_si128(_mm_xor_si128(p, q), _mm_xor_si128(r, s));
            // Only the lowest bit of each byte counts here. For samples 0, 1, 0, 0 the means are 1
            // and 0 and their mean is 1, but (1 + 2) >> 2 is 0. The first stage rounded up, and 1
            // and 0 differ in the lowest bit, so 1 is taken off.
            const __m128i both_rounded = _mm_and_si128(first_rounded, _mm_xor_si128(upper, lower));
            store_bytes<Width>(prediction,
                               _mm_sub_epi8(_mm_avg_epu8(upper, lower), _mm_and_si128(both_rounded, _mm_set1_epi8(1))));
        } else {
            // The sum is formed in int, so four 16-bit samples of 65535 don't overflow it before
            // the shift.
            for (int x = 0; x < Width; ++x)
                prediction[x] = static_cast<Sample>((a[x] + a[x + right] + a[x + down] + a[x + down + right] + 2) >> 2);
        }
    }
}

// With one bit set the prediction is the mean of two reference samples, which the table's
// sad_of_average takes straight from the reference, so no buffer is filled.
template <int Width, int Height, typename Sample>
int sad_halfpel(const Sample* source, ptrdiff_t source_step, const Sample* reference, ptrdiff_t step, int mode) {
    const BlockMetrics<Sample>& shape = metrics<Width, Height, Sample>();
    // Masking first keeps stray mode bits from missing the cases. What falls out of the switch is
    // the one value left, both bits set.
    switch (mode & (kHalfpelRight | kHalfpelDown)) {
        case 0: return shape.sad(source, source_step, reference, step);
        case kHalfpelRight: return shape.sad_of_average(source, source_step, reference, reference + 1, step);
        case kHalfpelDown: return shape.sad_of_average(source, source_step, reference, reference + step, step);
    }
#if KVX_HAS_AVX2_FORMS
    // The AVX2 form exists for 8-bit blocks 16 wide only; other shapes, and processors that fail
    // the test, go on to the buffer below.
    if constexpr (Width == 16 && sizeof(Sample) == 1)
        if (cpu_variant_avx2_side_by_side())
            return avx2::sad_of_quad_average_16<Height>(source, source_step, reference, step);
#endif
    alignas(16) Sample prediction[Width * Height];
    // Reads Height + 1 rows of Width + 1 samples, since each predicted sample needs its right,
    // lower and lower right neighbours.
    interpolate<Width, Height>(reference, step, 1, step, prediction);
    return shape.sad(source, source_step, prediction, Width);
}

/// Each point of the cross averages the centre's samples with those of one neighbour, so the rows of the centre, the
/// source and the rows above and below are read once for all four.
template <int Height>
void sad_halfpel_cross(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference, ptrdiff_t step,
                       int* sads) {
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2_side_by_side())
        return avx2::sad_of_cross_averages_16<Height>(source, source_step, reference, step, sads);
#endif
    if constexpr (kVariant != Variant::kGeneric) {
        __m128i sums[4] = {};
        // Each row is loaded once as `below`, then moves up to `centre` and to `above` as the loop
        // steps down. The first two must therefore be loaded before the loop, starting one row
        // above the block.
        __m128i above = load16(reference - step), centre = load16(reference);
#pragma GCC unroll 4
        for (int y = 0; y < Height; ++y, source += source_step, reference += step) {
            const __m128i below = load16(reference + step), wanted = load16(source);
            const __m128i found[4] = {_mm_avg_epu8(load16(reference - 1), centre),
                                      _mm_avg_epu8(centre, load16(reference + 1)), _mm_avg_epu8(above, centre),
                                      _mm_avg_epu8(centre, below)};
            // The order of `found` is the order of the results: left, right, up, down. Each sum
            // stays split in two 64-bit halves, one for each 8 columns.
            for (int i = 0; i < 4; ++i) sums[i] = _mm_add_epi32(sums[i], _mm_sad_epu8(wanted, found[i]));
            above = centre;
            centre = below;
        }
        // A half's sum is at most 32640, so packing loses nothing.
        const __m128i halves = _mm_packs_epi32(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
        // After both packs the words are the two halves of sum 0, then those of sum 1, and so on,
        // so adding neighbours gives the four totals in order. A total can reach 65280, which is
        // why they are added into 32-bit lanes. More than 16 rows would saturate the packs.
        store16(sads, rows::pair_sums(rows::words(halves)));
    } else {
        // The offsets follow the same left, right, up, down order as the vector form, and the + 1
        // below rounds as _mm_avg_epu8 does.
        const ptrdiff_t neighbours[4] = {-1, 1, -step, step};
        for (int i = 0; i < 4; ++i) {
            sads[i] = 0;
            for (int y = 0; y < Height; ++y) {
                const uint8_t* const row = reference + y * step;
                for (int x = 0; x < 16; ++x)
                    sads[i] += std::abs(source[y * source_step + x] - ((row[x] + row[x + neighbours[i]] + 1) >> 1));
            }
        }
    }
}

// The largest sum, 16 * 16 * 255 * 255 = 16646400, fits an int, so the casts lose nothing.
template <int Size>
int ssd_halfpel(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference, ptrdiff_t step, int mode) {
    const auto ssd = metrics<Size, Size, uint8_t>().ssd;
    if ((mode & (kHalfpelRight | kHalfpelDown)) == 0)
        return static_cast<int>(ssd(source, source_step, reference, step));
    alignas(16) uint8_t prediction[Size * Size];
    // A clear bit gives an offset of zero, so the sample is paired with itself and no extra row or
    // column is read. With only the right bit set, samples 10 and 13 give (10 + 13 + 10 + 13 + 2)
    // >> 2 = 12, the same as (10 + 13 + 1) >> 1.
    interpolate<Size, Size>(reference, step, mode & kHalfpelRight ? 1 : 0, mode & kHalfpelDown ? step : 0, prediction);
    return static_cast<int>(ssd(source, source_step, prediction, Size));
}

}  // namespace

int compute_sad_halfpel_8x8_u8(const uint8_t* src, ptrdiff_t src_step, const uint8_t* ref, ptrdiff_t ref_step,
                               int mode) {
    return sad_halfpel<8, 8>(src, src_step, ref, ref_step, mode);
}

int compute_sad_halfpel_16x8_u8(const uint8_t* src, ptrdiff_t src_step, const uint8_t* ref, ptrdiff_t ref_step,
                                int mode) {
    return sad_halfpel<16, 8>(src, src_step, ref, ref_step, mode);
}

int compute_sad_halfpel_16x16_u8(const uint8_t* src, ptrdiff_t src_step, const uint8_t* ref, ptrdiff_t ref_step,
                                 int mode) {
    return sad_halfpel<16, 16>(src, src_step, ref, ref_step, mode);
}

void compute_sad_halfpel_cross_16x8_u8(const uint8_t* src, ptrdiff_t src_step, const uint8_t* ref, ptrdiff_t ref_step,
                                       int* sads) {
    sad_halfpel_cross<8>(src, src_step, ref, ref_step, sads);
}

void compute_sad_halfpel_cross_16x16_u8(const uint8_t* src, ptrdiff_t src_step, const uint8_t* ref, ptrdiff_t ref_step,
                                        int* sads) {
    sad_halfpel_cross<16>(src, src_step, ref, ref_step, sads);
}

// For 16-bit samples the position between four samples goes through the scalar loop of interpolate
// in every variant; the sums still come from the table.
int compute_sad_halfpel_4x4_u16(const uint16_t* src, ptrdiff_t src_step, const uint16_t* ref, ptrdiff_t ref_step,
                                int mode) {
    return sad_halfpel<4, 4>(src, src_step, ref, ref_step, mode);
}

int compute_sad_halfpel_8x8_u16(const uint16_t* src, ptrdiff_t src_step, const uint16_t* ref, ptrdiff_t ref_step,
                                int mode) {
    return sad_halfpel<8, 8>(src, src_step, ref, ref_step, mode);
}

int compute_sad_halfpel_16x16_u16(const uint16_t* src, ptrdiff_t src_step, const uint16_t* ref, ptrdiff_t ref_step,
                                  int mode) {
    return sad_halfpel<16, 16>(src, src_step, ref, ref_step, mode);
}

int compute_ssd_halfpel_4x4_u8(const uint8_t* src, ptrdiff_t src_step, const uint8_t* ref, ptrdiff_t ref_step,
                               int mode) {
    return ssd_halfpel<4>(src, src_step, ref, ref_step, mode);
}

int compute_ssd_halfpel_u8(const uint8_t* src, ptrdiff_t src_step, const uint8_t* ref, ptrdiff_t ref_step, int mode) {
    return ssd_halfpel<8>(src, src_step, ref, ref_step, mode);
}

int compute_ssd_halfpel_16x16_u8(const uint8_t* src, ptrdiff_t src_step, const uint8_t* ref, ptrdiff_t ref_step,
                                 int mode) {
    return ssd_halfpel<16>(src, src_step, ref, ref_step, mode);
}

// Takes no mode: it is the table's whole-sample 4x4 sum under a name of its own.
int compute_sad_4x4_u8(const uint8_t* src, ptrdiff_t src_step, const uint8_t* ref, ptrdiff_t ref_step) {
    return metrics<4, 4, uint8_t>().sad(src, src_step, ref, ref_step);
}

KVX_VARIANT_END
}  // namespace kvx
