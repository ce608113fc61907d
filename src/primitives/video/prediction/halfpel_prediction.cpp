/*
 * Predicts blocks at half-sample positions, and measures how well the eight half-sample neighbours
 * of a reference block match a source block. The generic variant works sample by sample with
 * halfpel_sample; the vector form stays within bytes, by correcting averages that round up.
 * Position and rounding are template parameters of the kernels, gathered in a table from which the
 * public functions pick one at run time. The search for neighbours shares the averaging helpers,
 * but walks the reference once for all eight.
 */
#include "primitives/video/prediction/halfpel_prediction.h"

#include <algorithm>
#include <cstdlib>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/prediction/halfpel_prediction_avx2_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

// Position is a set of two flags; with both, a sample is the mean of four.
constexpr int kDiagonal = kPositionRight | kPositionDown;

// Keeps bit 0 of each byte, which turns a parity into a correction of 0 or 1 to subtract.
[[maybe_unused]] inline __m128i low_bits(__m128i bytes) {
    return _mm_and_si128(bytes, _mm_set1_epi8(1));
}

/// (a + b + 1 - Rounding) >> 1
template <int Rounding>
inline __m128i mean_of_two(__m128i a, __m128i b) {
    const __m128i rounded_up = _mm_avg_epu8(a, b);
    // The average rounds up, which differs from rounding down only for an odd sum, and a ^ b has
    // bit 0 set just then. For 1 and 2 the average is 2, the XOR is 3, and the result 2 - 1 = 1.
    return Rounding == 0 ? rounded_up : _mm_sub_epi8(rounded_up, low_bits(_mm_xor_si128(a, b)));
}

/// The sums of each sample of a row and its right neighbour, held in bytes: sum = 2 * mean - (odd & 1).
struct PairSums {
    // Rounded up. Samples 3 and 6 give mean 5 and odd 3 ^ 6 = 5, so the sum is 2 * 5 - 1 = 9. The
    // full sum would need nine bits.
    __m128i mean;
    // Only bit 0 has a meaning; the higher bits remain from the XOR until low_bits removes them.
    __m128i odd;
};

template <int Width>
inline PairSums pair_sums(const uint8_t* row) {
    // Reads Width + 1 samples, one beyond the block on the right.
    const __m128i left = load_bytes<Width>(row), right = load_bytes<Width>(row + 1);
    return {_mm_avg_epu8(left, right), _mm_xor_si128(left, right)};
}

/// (upper + lower + 2 - Rounding) >> 2. The mean of the means is one too high where its own rounding and that of the
/// pairs add up; the rounding control counts like one more odd pair.
template <int Rounding>
inline __m128i mean_of_four(PairSums upper, PairSums lower) {
    // Example without rounding control: pairs (1, 2) and (1, 0) have means 2 and 1, both odd. The
    // average of the means is 2, but (4 + 2) >> 2 = 1, so the excess is 1. With rounding control,
    // pairs (1, 2) and (1, 2) have equal means of 2, yet (6 + 1) >> 2 = 1; here the two odd pairs
    // alone cause the correction.
    const __m128i means_odd = _mm_xor_si128(upper.mean, lower.mean);
    const __m128i excess = Rounding == 0 ? _mm_and_si128(means_odd, _mm_or_si128(upper.odd, lower.odd))
                                         : _mm_or_si128(means_odd, _mm_and_si128(upper.odd, lower.odd));
    return _mm_sub_epi8(_mm_avg_epu8(upper.mean, lower.mean), low_bits(excess));
}

/// Yields a block's predicted rows from the top, and reads each source row once.
template <int Width, int Position, int Rounding>
class RowPredictor {
public:
    // Positions that need the row below load the top row here and step past it, so that next() has
    // to read only the lower row of each pair.
    RowPredictor(const uint8_t* src, ptrdiff_t step) : row_(src), step_(step) {
        if constexpr (Position == kPositionDown) above_.mean = load_bytes<Width>(src);
        if constexpr (Position == kDiagonal) above_ = pair_sums<Width>(src);
        if constexpr (Position & kPositionDown) row_ += step;
    }

    // Each call moves on by one row and keeps the row just read as the upper one of the next call,
    // so the calls must follow the order of the rows. A block of height h reads h + 1 source rows
    // if the position includes down, otherwise h.
    __m128i next() {
        const uint8_t* row = row_;
        row_ += step_;
        const PairSums above = above_;
        if constexpr (Position == kDiagonal) {
            above_ = pair_sums<Width>(row);
            return mean_of_four<Rounding>(above, above_);
        } else if constexpr (Position == kPositionDown) {
            above_.mean = load_bytes<Width>(row);
            return mean_of_two<Rounding>(above.mean, above_.mean);
        } else if constexpr (Position == kPositionRight) {
            return mean_of_two<Rounding>(load_bytes<Width>(row), load_bytes<Width>(row + 1));
        } else {
            return load_bytes<Width>(row);
        }
    }

private:
    const uint8_t* row_;
    ptrdiff_t step_;
    PairSums above_{};
};

// Writes the prediction, or with Average its mean with what dst already holds. That second mean
// rounds up whatever Rounding says; the rounding control applies only to the interpolation.
template <int Width, bool Average, int Position, int Rounding>
void predict(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int height) {
    if constexpr (kVariant == Variant::kGeneric) {
        for (int y = 0; y < height; ++y, src += src_step, dst += dst_step) {
            for (int x = 0; x < Width; ++x) {
                const int prediction = halfpel_sample(src + x, src_step, Position, Rounding);
                dst[x] = static_cast<uint8_t>(Average ? (dst[x] + prediction + 1) >> 1 : prediction);
            }
        }
    } else {
        RowPredictor<Width, Position, Rounding> rows(src, src_step);
        // Handles two rows per turn, so the height must be even.
        for (; height > 0; height -= 2) {
            for (int row = 0; row < 2; ++row, dst += dst_step)
                store_bytes<Width>(dst, Average ? _mm_avg_epu8(rows.next(), load_bytes<Width>(dst)) : rows.next());
        }
    }
}

/// A row of the reference as the neighbours of a block take it: its samples over the block, and the pairs that each
/// makes with the sample before it and with the one after it.
template <int Width>
struct NeighbourRow {
    // Reads from one sample before the block to one after it.
    explicit NeighbourRow(const uint8_t* samples)
        : whole(load_bytes<Width>(samples)), left(pair_sums<Width>(samples - 1)), right(pair_sums<Width>(samples)) {}

    // Serves the neighbours straight above and below, which mix whole samples of two rows.
    __m128i whole;
    PairSums left;
    PairSums right;
};

/// The mean of a pair, whose sum `pair` holds.
template <int Rounding>
inline __m128i mean_of_pair(PairSums pair) {
    // The neighbours left and right lie between two samples of one row, so the pair is already the
    // prediction, apart from the rounding control.
    return Rounding == 0 ? pair.mean : _mm_sub_epi8(pair.mean, low_bits(pair.odd));
}

/// Each row of the reference is read once, and the means of its pairs serve the neighbours left and right, and those
/// below left and right from the row above and from the row below.
template <int Width, int Height, int Rounding>
void sad_halfpel_neighbours(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference, ptrdiff_t step,
                            int* sads) {
#if KVX_HAS_AVX2_FORMS
    // For blocks 16 wide, a CPU check at run time can hand the whole job to the AVX2 form, which
    // then fills sads itself.
    if constexpr (Width == 16) {
        if (cpu_variant_avx2_side_by_side())
            return avx2::sad_halfpel_neighbours_16<Height, Rounding>(source, source_step, reference, step, sads);
    }
#endif
    if constexpr (kVariant == Variant::kGeneric) {
        // Fixes the order of the results: upper left, up, upper right, left, right, lower left,
        // down, lower right. The vector branch must list its predictions in the same order.
        int i = 0;
        for (const int dy : {-1, 0, 1}) {
            for (const int dx : {-1, 0, 1}) {
                if (dx == 0 && dy == 0) continue;
                // A neighbour half a sample to the left or above is the mean with the previous
                // sample, so its prediction starts one whole sample earlier and uses the same
                // position flags. With dx = -1 it averages samples -1 and 0, with dx = 1 samples 0
                // and 1.
                const uint8_t* const start = reference + std::min(dy, 0) * step + std::min(dx, 0);
                const int position = (dx != 0 ? kPositionRight : 0) | (dy != 0 ? kPositionDown : 0);
                int sum = 0;
                for (int y = 0; y < Height; ++y)
                    for (int x = 0; x < Width; ++x)
                        sum += std::abs(source[y * source_step + x] -
                                        halfpel_sample(start + y * step + x, step, position, Rounding));
                sads[i++] = sum;
            }
        }
    } else {
        NeighbourRow<Width> row(reference);
        // The upper neighbours need the row before the block, and the loop below also reads the
        // one after it. The reference must therefore be readable one sample beyond the block on
        // all sides.
        const NeighbourRow<Width> above(reference - step);
        __m128i upper_left = mean_of_four<Rounding>(above.left, row.left);
        __m128i upper_right = mean_of_four<Rounding>(above.right, row.right);
        __m128i up = mean_of_two<Rounding>(above.whole, row.whole);
        // A row's half of a SAD is at most 8 * 255 and a block's 16 times that, so the sums of four neighbours share
        // a vector, in 16-bit fields.
        __m128i sums[2] = {};
        for (int y = 0; y < Height; ++y, source += source_step, reference += step) {
            const NeighbourRow<Width> below(reference + step);
            const __m128i lower_left = mean_of_four<Rounding>(row.left, below.left);
            const __m128i lower_right = mean_of_four<Rounding>(row.right, below.right);
            const __m128i down = mean_of_two<Rounding>(row.whole, below.whole);
            const __m128i wanted = load_bytes<Width>(source);
            const __m128i predictions[8] = {
                upper_left, up,   upper_right, mean_of_pair<Rounding>(row.left), mean_of_pair<Rounding>(row.right),
                lower_left, down, lower_right};
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                // Yields two partial sums, each in the low 16 bits of a 64-bit half. Shifting by
                // 16 * (i % 4) moves them to the field of neighbour i, so that an addition leaves
                // the other three fields alone.
                const __m128i sad = _mm_sad_epu8(wanted, predictions[i]);
                sums[i / 4] = _mm_add_epi16(sums[i / 4], i % 4 ? _mm_slli_epi64(sad, 16 * (i % 4)) : sad);
            }
            // What lies between rows y and y + 1 is below row y and above row y + 1, so the lower
            // predictions become the upper ones of the next turn instead of being computed again.
            upper_left = lower_left;
            upper_right = lower_right;
            up = down;
            row = below;
        }
        for (int half = 0; half < 2; ++half) {
            // Adds the two halves of each SAD. The largest total, 2 * 32640 = 65280 for a 16x16
            // block, still fits an unsigned 16-bit field.
            const __m128i totals = _mm_add_epi16(sums[half], _mm_unpackhi_epi64(sums[half], sums[half]));
            // Interleaving with zeros widens four fields to 32-bit integers without a sign, so
            // totals above 32767 stay positive. The first vector fills sads[0..3], the second
            // sads[4..7].
            store16(sads + 4 * half, _mm_unpacklo_epi16(totals, _mm_setzero_si128()));
        }
    }
}

// Turns the rounding argument into a template parameter; a nonzero value counts as 1.
template <int Width, int Height>
void sad_halfpel_neighbours(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference, ptrdiff_t step,
                            int rounding, int* sads) {
    (rounding ? sad_halfpel_neighbours<Width, Height, 1>
              : sad_halfpel_neighbours<Width, Height, 0>)(source, source_step, reference, step, sads);
}

// Pairs of rounding 0 and 1 for the positions whole, right, down and diagonal, an order that must
// agree with halfpel_cell. The whole position has the same kernel twice, as it interpolates
// nothing that could be rounded.
template <int Width, bool Average>
constexpr std::array<HalfpelKernel*, 8> kCells{predict<Width, Average, 0, 0>,
                                               predict<Width, Average, 0, 0>,
                                               predict<Width, Average, kPositionRight, 0>,
                                               predict<Width, Average, kPositionRight, 1>,
                                               predict<Width, Average, kPositionDown, 0>,
                                               predict<Width, Average, kPositionDown, 1>,
                                               predict<Width, Average, kDiagonal, 0>,
                                               predict<Width, Average, kDiagonal, 1>};

template <int Width>
constexpr HalfpelKernels kKernels{kCells<Width, false>, kCells<Width, true>};

// The functions below use widths 8 and 16; kernels of width 4 are reached through the table alone.
constexpr HalfpelKernelTable kTable{{kKernels<4>, kKernels<8>, kKernels<16>}};

}  // namespace

// For callers that choose a kernel themselves and pass their own height, which must be even.
const HalfpelKernelTable& halfpel_kernel_table() {
    return kTable;
}

void interpolate_halfpel_8x4_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int position,
                                int rounding) {
    // The table fixes the width only; the height goes to the kernel as an argument, so 8x4 and 8x8
    // share their kernels.
    kTable.of(8).interpolate[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 4);
}

void interpolate_halfpel_8x8_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int position,
                                int rounding) {
    kTable.of(8).interpolate[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 8);
}

void interpolate_halfpel_16x8_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int position,
                                 int rounding) {
    kTable.of(16).interpolate[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 8);
}

void interpolate_halfpel_16x16_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                  int position, int rounding) {
    kTable.of(16).interpolate[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 16);
}

// The averaging forms read dst as well, so it must hold the first prediction before the call.
void interpolate_halfpel_average_8x4_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                        int position, int rounding) {
    kTable.of(8).average[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 4);
}

void interpolate_halfpel_average_8x8_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                        int position, int rounding) {
    kTable.of(8).average[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 8);
}

void interpolate_halfpel_average_16x8_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                         int position, int rounding) {
    kTable.of(16).average[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 8);
}

void interpolate_halfpel_average_16x16_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                          int position, int rounding) {
    kTable.of(16).average[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 16);
}

// Writes eight integers to `sads`, and reads the reference one sample beyond the block on each
// side.
void compute_sad_halfpel_neighbours_8x8_u8(const uint8_t* src, ptrdiff_t src_step, const uint8_t* ref,
                                           ptrdiff_t ref_step, int rounding, int* sads) {
    sad_halfpel_neighbours<8, 8>(src, src_step, ref, ref_step, rounding, sads);
}

void compute_sad_halfpel_neighbours_16x8_u8(const uint8_t* src, ptrdiff_t src_step, const uint8_t* ref,
                                            ptrdiff_t ref_step, int rounding, int* sads) {
    sad_halfpel_neighbours<16, 8>(src, src_step, ref, ref_step, rounding, sads);
}

// The largest block here; its SADs just fit the 16-bit fields of the vector branch, so a taller
// one would need wider sums.
void compute_sad_halfpel_neighbours_16x16_u8(const uint8_t* src, ptrdiff_t src_step, const uint8_t* ref,
                                             ptrdiff_t ref_step, int rounding, int* sads) {
    sad_halfpel_neighbours<16, 16>(src, src_step, ref, ref_step, rounding, sads);
}

KVX_VARIANT_END
}  // namespace kvx
