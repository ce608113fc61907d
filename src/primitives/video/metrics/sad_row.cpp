/*
 * Costs a square block at successive columns of a reference and finds the least of a row of
 * values. sad_row checks the arguments and cuts the row into groups of eight positions, and
 * cost_group fills the eight 16-bit costs of each. Its vector form adds up sad_of_four over strips
 * four samples wide. first_least serves the two search functions and also find_min_sad_row_4x4_u8,
 * which runs it over the costs it has just written; both steps drop the same remainder of `count`.
 */
#include "primitives/video/metrics/sad_row.h"

#include <algorithm>
#include <cstdlib>

#include "primitives/video/metrics/block_rows_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

/// The distances of four samples from those at each of eight positions of `reference`, which is read for 11 samples.
[[maybe_unused]] inline WordRow sad_of_four(const uint8_t* samples, const uint8_t* reference) {
#if KVX_VARIANT >= 3
    // Bytes 0 to 7 and 7 to 10 are joined without reading a twelfth. Byte 7 comes from both loads
    // with the same value, so the OR leaves it unchanged.
    const __m128i window = _mm_or_si128(load8(reference), _mm_slli_si128(load4(reference + 7), 7));
    return rows::words(_mm_mpsadbw_epu8(window, load4(samples), 0));
#else
    WordRow sums = {};
    // Lane p of step i holds the distance of samples[i] from reference[i + p], so after four steps
    // lane p is the sum for position p, at most 4 * 255 = 1020.
    for (int i = 0; i < 4; ++i)
        sums += rows::magnitude(rows::load_widened<8>(reference + i) - static_cast<int16_t>(samples[i]));
    return sums;
#endif
}

template <int Size>
void cost_group(const uint8_t* block, ptrdiff_t block_step, const uint8_t* reference, ptrdiff_t step, uint16_t* costs) {
    // A 2x2 block has no strip of four samples, so it takes the scalar loop in every variant.
    if constexpr (kVariant == Variant::kGeneric || Size < 4) {
        for (int position = 0; position < kSadRowGroup; ++position) {
            int sum = 0;
            for (int y = 0; y < Size; ++y)
                for (int x = 0; x < Size; ++x)
                    sum += std::abs(block[y * block_step + x] - reference[y * step + x + position]);
            costs[position] = static_cast<uint16_t>(sum);
        }
    } else {
        __m128i sums = _mm_setzero_si128();
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; x += 4)
                sums =
                    _mm_add_epi16(sums, rows::bits(sad_of_four(block + y * block_step + x, reference + y * step + x)));
        // The largest cost, 16 * 16 * 255 = 65280, still fits an unsigned 16-bit lane, so the
        // wrapping additions never wrap. A larger block would need wider sums.
        store16(costs, sums);
    }
}

template <int Size>
PrimitiveStatus sad_row(const uint8_t* block, ptrdiff_t block_step, const uint8_t* reference, ptrdiff_t step,
                        uint16_t* costs, int count) {
    if (!block || !reference || !costs) return PrimitiveStatus::kNullPointer;
    if (count < kSadRowGroup) return PrimitiveStatus::kBadSize;
    // With a count of 20 this costs positions 0 to 15 and leaves costs[16] to costs[19] as they
    // were.
    for (int x = 0; x <= count - kSadRowGroup; x += kSadRowGroup)
        cost_group<Size>(block, block_step, reference + x, step, costs + x);
    return PrimitiveStatus::kOk;
}

/// The least value first, then its first position: eight lanes of running minima would give the same.
template <typename Value>
int first_least(const Value* values, int count) {
    // A count of 20 becomes 16, while one below 8, negative ones included, leaves nothing positive
    // and gives -1.
    const int positions = count - count % kSadRowGroup;
    if (!values || positions <= 0) return -1;
    Value least = values[0];
    for (int x = 0; x < positions; ++x) least = std::min(least, values[x]);
    // The search always succeeds, as `least` was taken from the same range, and it stops at the
    // first of equal values: 5, 3, 7, 3 gives position 1 if nothing later is below 3.
    return static_cast<int>(std::find(values, values + positions, least) - values);
}

}  // namespace

int find_min_position_s16(const int16_t* values, int count) {
    return first_least(values, count);
}

int find_min_position_u16(const uint16_t* values, int count) {
    return first_least(values, count);
}

PrimitiveStatus compute_sad_row_2x2_u8(const uint8_t* block, ptrdiff_t block_step, const uint8_t* reference,
                                       ptrdiff_t reference_step, uint16_t* costs, int count) {
    return sad_row<2>(block, block_step, reference, reference_step, costs, count);
}

PrimitiveStatus compute_sad_row_4x4_u8(const uint8_t* block, ptrdiff_t block_step, const uint8_t* reference,
                                       ptrdiff_t reference_step, uint16_t* costs, int count) {
    return sad_row<4>(block, block_step, reference, reference_step, costs, count);
}

PrimitiveStatus compute_sad_row_8x8_u8(const uint8_t* block, ptrdiff_t block_step, const uint8_t* reference,
                                       ptrdiff_t reference_step, uint16_t* costs, int count) {
    return sad_row<8>(block, block_step, reference, reference_step, costs, count);
}

PrimitiveStatus compute_sad_row_16x16_u8(const uint8_t* block, ptrdiff_t block_step, const uint8_t* reference,
                                         ptrdiff_t reference_step, uint16_t* costs, int count) {
    return sad_row<16>(block, block_step, reference, reference_step, costs, count);
}

PrimitiveStatus find_min_sad_row_4x4_u8(const uint8_t* block, ptrdiff_t block_step, const uint8_t* reference,
                                        ptrdiff_t reference_step, uint16_t* costs, int count, int* best_position) {
    if (!best_position) return PrimitiveStatus::kNullPointer;
    const PrimitiveStatus status = sad_row<4>(block, block_step, reference, reference_step, costs, count);
    // On failure neither the costs nor *best_position are written. Past this point the costs exist
    // and there are at least eight, so first_least can't return -1.
    if (status != PrimitiveStatus::kOk) return status;
    *best_position = first_least(costs, count);
    return status;
}

KVX_VARIANT_END
}  // namespace kvx
