#include "primitives/video/mpeg2/block_statistics.h"

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/mpeg2/block_statistics_avx2_x86.h"
#include "primitives/video/mpeg2/block_statistics_x86.h"
#include "primitives/video/prediction/halfpel_prediction.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

template <typename Value>
BlockStatistics measure(Value value_at) {
    int sum = 0, sum_of_squares = 0;
    for (int i = 0; i < 64; ++i) {
        const int value = value_at(i % 8, i / 8);
        sum += value;
        sum_of_squares += value * value;
    }
    return statistics_of_64(sum, sum_of_squares);
}

/// Gathers the rows of a block.
struct RowSums {
    __m128i sums = _mm_setzero_si128();
    __m128i squares = _mm_setzero_si128();

    void add(__m128i row) {
        sums = _mm_add_epi16(sums, row);
        squares = _mm_add_epi32(squares, _mm_madd_epi16(row, row));
    }

    BlockStatistics statistics() const {
        const __m128i wide_sums = _mm_madd_epi16(sums, _mm_set1_epi16(1));
        return statistics_of_pairs(
            _mm_add_epi32(_mm_unpacklo_epi32(wide_sums, squares), _mm_unpackhi_epi32(wide_sums, squares)));
    }
};

/// Two blocks side by side.
inline void measure_difference(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step,
                               BlockStatistics* blocks) {
    if constexpr (kVariant < Variant::kSsse3) {
        for (int left = 0; left < 16; left += 8)
            blocks[left / 8] =
                measure([&](int x, int y) { return a[y * a_step + left + x] - b[y * b_step + left + x]; });
    } else {
        const __m128i plus_minus = _mm_set1_epi16(static_cast<int16_t>(0xFF01));
        RowSums left, right;
        for (int y = 0; y < 8; ++y, a += a_step, b += b_step) {
            const __m128i a_row = load16(a), b_row = load16(b);
            left.add(_mm_maddubs_epi16(_mm_unpacklo_epi8(a_row, b_row), plus_minus));
            right.add(_mm_maddubs_epi16(_mm_unpackhi_epi8(a_row, b_row), plus_minus));
        }
        blocks[0] = left.statistics();
        blocks[1] = right.statistics();
    }
}

template <int Height>
void measure_residual(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference, ptrdiff_t reference_step,
                      int mode, BlockStatistics* blocks) {
    alignas(16) uint8_t prediction[16 * Height];
    if (const int position = halfpel_position_of_mode(mode)) {
        halfpel_kernel_table().of(16).interpolate[halfpel_cell(position, 0)](reference, reference_step, prediction, 16,
                                                                             Height);
        reference = prediction;
        reference_step = 16;
    }
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2_side_by_side())
        return avx2::residual_statistics_16<Height>(source, source_step, reference, reference_step, blocks);
#endif
    for (int y = 0; y < Height; y += 8, blocks += 2)
        measure_difference(source + y * source_step, source_step, reference + y * reference_step, reference_step,
                           blocks);
}

template <typename Value>
BlockStatistics measure_block(const Value* block, ptrdiff_t step) {
    if constexpr (kVariant == Variant::kGeneric) {
        return measure([&](int x, int y) { return block[y * step + x]; });
    } else {
        RowSums rows;
        for (int y = 0; y < 8; ++y, block += step) {
            if constexpr (sizeof(Value) == 1) {
                rows.add(load8_widened(block));
            } else {
                rows.add(load16(block));
            }
        }
        return rows.statistics();
    }
}

}  // namespace

BlockStatistics compute_sum_variance_8x8_u8(const uint8_t* block, ptrdiff_t step) {
    return measure_block(block, step);
}

BlockStatistics compute_difference_sum_variance_8x8_u8(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b,
                                                       ptrdiff_t b_step, int16_t* difference) {
    if constexpr (kVariant == Variant::kGeneric) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                difference[8 * y + x] = static_cast<int16_t>(a[y * a_step + x] - b[y * b_step + x]);
        return measure_block(difference, 8);
    } else {
        // The rows are measured while they are at hand, not read back from `difference`.
        RowSums rows;
        for (int y = 0; y < 8; ++y, a += a_step, b += b_step, difference += 8) {
            const __m128i row = _mm_sub_epi16(load8_widened(a), load8_widened(b));
            store16(difference, row);
            rows.add(row);
        }
        return rows.statistics();
    }
}

void compute_residual_variance_halfpel_16x8_u8(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference,
                                               ptrdiff_t reference_step, int mode, BlockStatistics* blocks) {
    measure_residual<8>(source, source_step, reference, reference_step, mode, blocks);
}

void compute_residual_variance_halfpel_16x16_u8(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference,
                                                ptrdiff_t reference_step, int mode, BlockStatistics* blocks) {
    measure_residual<16>(source, source_step, reference, reference_step, mode, blocks);
}

KVX_VARIANT_END
}  // namespace kvx
