/*
 * Computes the block distances of a motion search (SAD, SATD and SSD) for all shapes with sides of
 * 2 to 16 and gathers them in constant tables of function pointers. Each metric is a template over
 * width, height and sample type that chooses a vector or a scalar form at compile time. kShape
 * collects the metrics of one shape, and kTable arranges the shapes by width and then height. The
 * exported functions return a table by reference, so a caller pays for the choice of processor
 * once and then calls through the pointers.
 */
#include "primitives/video/metrics/block_metrics.h"

#include <algorithm>
#include <cstdlib>

#include "primitives/video/metrics/block_metrics_avx2_x86.h"
#include "primitives/video/metrics/block_rows_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

// The smallest vector step of satd covers 4 columns and 4 rows, so a side of 2 would make it read
// outside the block. Such shapes stay scalar, as do 16-bit samples.
template <typename Sample, int Width, int Height>
constexpr bool kVectorised = kVariant != Variant::kGeneric && sizeof(Sample) == 1 && Width >= 4 && Height >= 4;

/// One stage of the Hadamard transform: sums and differences of the values `Distance` apart.
template <size_t Distance, typename Lane, size_t Size>
[[gnu::always_inline]] inline void butterflies(std::array<Lane, Size>& values) {
#pragma GCC unroll 8
    for (size_t i = 0; i < Size; ++i) {
        // An index with this bit set is the second half of a pair that was already handled. With
        // four values and a distance of 2 the pairs are (0, 2) and (1, 3).
        if (i & Distance) continue;
        const Lane a = values[i];
        const Lane b = values[i + Distance];
        values[i] = a + b;
        values[i + Distance] = a - b;
    }
}

/// The stages from `Distance` up to, but without, `End`.
template <size_t End, size_t Distance = 1, typename Lane, size_t Size>
[[gnu::always_inline]] inline void hadamard_stages(std::array<Lane, Size>& values) {
    // The distance doubles with each stage, so `End` equal to the size gives the full transform:
    // 1, 2 and 4 for eight values. Half the size leaves out the last stage.
    if constexpr (Distance < End) {
        butterflies<Distance>(values);
        hadamard_stages<End, 2 * Distance>(values);
    }
}

/// The sum of the absolute Hadamard coefficients of the difference of two square blocks.
template <size_t Side, typename Sample>
int hadamard_sum(const Sample* a, ptrdiff_t a_step, const Sample* b, ptrdiff_t b_step) {
    std::array<std::array<int, Side>, Side> columns;
    for (size_t y = 0; y < Side; ++y, a += a_step, b += b_step) {
        std::array<int, Side> row;
        for (size_t x = 0; x < Side; ++x) row[x] = a[x] - b[x];
        hadamard_stages<Side>(row);
        // Storing the row transposed lets the second pass run the same one-dimensional transform
        // over contiguous arrays.
        for (size_t x = 0; x < Side; ++x) columns[x][y] = row[x];
    }
    int sum = 0;
    for (auto& column : columns) {
        hadamard_stages<Side>(column);
        for (const int coefficient : column) sum += std::abs(coefficient);
    }
    return sum;
}

/// Half of that sum, spread over the lanes. The last stage is left out: |a + b| + |a - b| = 2 * max(|a|, |b|).
template <size_t Side>
[[gnu::always_inline]] inline __m128i half_hadamard_sums(std::array<WordRow, Side> block) {
    // The array's elements are whole rows, so this pass transforms down the columns, all lanes at
    // once. The transpose then brings the other direction into the same position for the second
    // pass.
    hadamard_stages<Side>(block);
    block = rows::transpose(block);
    // Stopping a stage early also keeps the values within 16 bits. For a side of 8 the first pass
    // reaches 8 * 255 = 2040 and these two stages 4 * 2040 = 8160, so the four terms added below
    // reach at most 32640.
    hadamard_stages<Side / 2>(block);
    WordRow sums = {};  // At most four terms of 8160.
#pragma GCC unroll 4
    for (size_t i = 0; i < Side / 2; ++i) {
        // The two operands are the pair that the missing stage would have combined. For 5 and -3
        // it would give 2 and 8, whose absolute sum is 10; the maximum, 5, is half of that.
        sums += rows::words(
            _mm_max_epi16(rows::bits(rows::magnitude(block[i])), rows::bits(rows::magnitude(block[i + Side / 2]))));
    }
    return rows::pair_sums(sums);
}

template <int Width, int Height, typename Sample>
int sad(const Sample* a, ptrdiff_t a_step, const Sample* b, ptrdiff_t b_step) {
    if constexpr (kVectorised<Sample, Width, Height>) {
        constexpr int kRows = rows::kPerVector<Width>;
        __m128i sums = _mm_setzero_si128();
#pragma GCC unroll 16
        // Narrow shapes pack several rows into one vector, so the pointers advance by kRows rows
        // at a time.
        for (int y = 0; y < Height; y += kRows, a += kRows * a_step, b += kRows * b_step) {
            sums = _mm_add_epi32(
                sums, _mm_sad_epu8(rows::load_packed<Width>(a, a_step), rows::load_packed<Width>(b, b_step)));
        }
        return rows::sum_of_halves(sums);
    } else {
        int sum = 0;
#pragma GCC unroll 1
        for (int y = 0; y < Height; ++y, a += a_step, b += b_step)
            for (int x = 0; x < Width; ++x) sum += std::abs(a[x] - b[x]);
        return sum;
    }
}

/// The sums of absolute differences between the source and `Count` blocks, three or four, whose rows `found(i, y)`
/// packs as load_packed does.
template <int Width, int Height, int Count, typename Found>
[[gnu::always_inline]] inline void sads_of_blocks(const uint8_t* source, ptrdiff_t source_step, Found found,
                                                  int* sads) {
    // With three blocks sums[3] stays zero, and the packing below works unchanged.
    static_assert(Count == 3 || Count == 4);
    constexpr int kRows = rows::kPerVector<Width>;
    __m128i sums[4] = {};
#pragma GCC unroll 4
    for (int y = 0; y < Height; y += kRows) {
        const __m128i wanted = rows::load_packed<Width>(source + y * source_step, source_step);
#pragma GCC unroll 4
        for (int i = 0; i < Count; ++i) sums[i] = _mm_add_epi32(sums[i], _mm_sad_epu8(wanted, found(i, y)));
    }
    // A half's sum is at most 32640, so packing loses nothing.
    const __m128i halves = _mm_packs_epi32(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
    // Each of the four vectors holds two sums with zeros between them. The inner packs narrow them
    // to words and the outer one squeezes out the zeros, which leaves the halves of block 0, then
    // of block 1 and so on. Adding neighbouring words gives one total per block, in order.
    const __m128i totals = rows::pair_sums(rows::words(halves));
    if constexpr (Count == 4) {
        store16(sads, totals);
    } else {
        // Storing 8 bytes and then 4 keeps the write within the three elements the caller
        // provides.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(sads), totals);
        sads[2] = _mm_cvtsi128_si32(_mm_unpackhi_epi64(totals, totals));
    }
}

template <int Width, int Height, int Count, typename Sample>
void sad_of_each(const Sample* source, ptrdiff_t source_step, const Sample* const* references, ptrdiff_t step,
                 int* sads) {
    if constexpr (kVectorised<Sample, Width, Height>) {
        // All references are measured in one pass over the rows, so each group of source rows is
        // loaded once instead of once per reference.
        sads_of_blocks<Width, Height, Count>(
            source, source_step, [&](int i, int y) { return rows::load_packed<Width>(references[i] + y * step, step); },
            sads);
    } else {
#pragma GCC unroll 1
        for (int i = 0; i < Count; ++i) sads[i] = sad<Width, Height>(source, source_step, references[i], step);
    }
}

template <int Width, int Height, typename Sample>
int sad_of_average(const Sample* source, ptrdiff_t source_step, const Sample* a, const Sample* b, ptrdiff_t step) {
    if constexpr (kVectorised<Sample, Width, Height>) {
        constexpr int kRows = rows::kPerVector<Width>;
        __m128i sums = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int y = 0; y < Height; y += kRows) {
            // _mm_avg_epu8 rounds up like the scalar (a + b + 1) >> 1 and can't overflow a byte:
            // 10 and 13 give 12.
            const __m128i average = _mm_avg_epu8(rows::load_packed<Width>(a + y * step, step),
                                                 rows::load_packed<Width>(b + y * step, step));
            const __m128i wanted = rows::load_packed<Width>(source + y * source_step, source_step);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(average, wanted));
        }
        return rows::sum_of_halves(sums);
    } else {
        int sum = 0;
#pragma GCC unroll 1
        for (int y = 0; y < Height; ++y, source += source_step, a += step, b += step)
            for (int x = 0; x < Width; ++x) sum += std::abs(source[x] - ((a[x] + b[x] + 1) >> 1));
        return sum;
    }
}

template <int Width, int Height, int Count, typename Sample>
void sad_of_each_average(const Sample* source, ptrdiff_t source_step, const Sample* const* a, const Sample* const* b,
                         ptrdiff_t step, int* sads) {
    if constexpr (kVectorised<Sample, Width, Height>) {
        sads_of_blocks<Width, Height, Count>(
            source, source_step,
            [&](int i, int y) {
                return _mm_avg_epu8(rows::load_packed<Width>(a[i] + y * step, step),
                                    rows::load_packed<Width>(b[i] + y * step, step));
            },
            sads);
    } else {
#pragma GCC unroll 1
        for (int i = 0; i < Count; ++i) sads[i] = sad_of_average<Width, Height>(source, source_step, a[i], b[i], step);
    }
}

template <int Width, int Height, typename Sample>
int satd(const Sample* a, ptrdiff_t a_step, const Sample* b, ptrdiff_t b_step) {
    if constexpr (kVectorised<Sample, Width, Height>) {
        // Eight columns by four rows hold two 4x4 transforms side by side; a width of 4 has just
        // one.
        constexpr int kColumns = std::min(Width, 8);
        __m128i sums = _mm_setzero_si128();
#pragma GCC unroll 2
        for (int y = 0; y < Height; y += 4, a += 4 * a_step, b += 4 * b_step) {
            for (int x = 0; x < Width; x += kColumns)
                sums = _mm_add_epi32(sums,
                                     half_hadamard_sums(rows::differences<kColumns, 4>(a + x, a_step, b + x, b_step)));
        }
        return rows::sum_of_dwords(sums);
    } else {
        constexpr int kSide = std::min({Width, Height, 4});
        int sum = 0;
#pragma GCC unroll 1
        // Walks the square tiles from left to right, then down. In an 8x8 block with a side of 4,
        // tile 3 has x = 12 % 8 = 4 and y = 12 / 8 * 4 = 4.
        for (int i = 0; i < Width * Height / (kSide * kSide); ++i) {
            const int x = i * kSide % Width;
            const int y = i * kSide / Width * kSide;
            sum += hadamard_sum<kSide>(a + y * a_step + x, a_step, b + y * b_step + x, b_step);
        }
        // The shift loses nothing: the last stage yields pairs |a + b| + |a - b|, which are even.
        // The vector form therefore agrees with it exactly, although it never computes the full
        // sum.
        return kSide == 4 ? sum >> 1 : sum;
    }
}

template <typename Sample>
int hadamard8x8_satd(const Sample* a, ptrdiff_t a_step, const Sample* b, ptrdiff_t b_step) {
    if constexpr (kVectorised<Sample, 8, 8>) {
        // The helper has already halved the sum, so one more shift makes the quarter for which the
        // scalar form shifts by 2.
        return rows::sum_of_dwords(half_hadamard_sums(rows::differences<8, 8>(a, a_step, b, b_step))) >> 1;
    } else {
        return hadamard_sum<8>(a, a_step, b, b_step) >> 2;
    }
}

template <int Width, int Height, typename Sample>
int64_t ssd(const Sample* a, ptrdiff_t a_step, const Sample* b, ptrdiff_t b_step) {
    if constexpr (kVectorised<Sample, Width, Height>) {
        constexpr int kColumns = std::min(Width, 8);
        __m128i sums = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int y = 0; y < Height; ++y, a += a_step, b += b_step) {
            for (int x = 0; x < Width; x += kColumns) {
                const WordRow difference = rows::load_widened<kColumns>(a + x) - rows::load_widened<kColumns>(b + x);
                // Multiplying the differences by themselves also adds neighbouring squares into
                // 32-bit lanes. A 16x16 block reaches at most 256 * 65025 = 16646400, far below
                // their limit.
                sums = _mm_add_epi32(sums, _mm_madd_epi16(rows::bits(difference), rows::bits(difference)));
            }
        }
        return rows::sum_of_dwords(sums);
    } else {
        // 14-bit samples need the 64 bits: one square fits an int, but 256 squares of 16383 come
        // to about 68.7 billion.
        int64_t sum = 0;
#pragma GCC unroll 1
        for (int y = 0; y < Height; ++y, a += a_step, b += b_step)
            for (int x = 0; x < Width; ++x) sum += (a[x] - b[x]) * (a[x] - b[x]);
        return sum;
    }
}

template <typename Sample, int Width, int Height>
constexpr BlockMetrics<Sample> kShape = {.sad = sad<Width, Height>,
                                         .sad_x4 = sad_of_each<Width, Height, 4>,
                                         .sad_x3 = sad_of_each<Width, Height, 3>,
                                         .sad_of_average = sad_of_average<Width, Height>,
                                         .sad_of_average_x4 = sad_of_each_average<Width, Height, 4>,
                                         .sad_of_average_x3 = sad_of_each_average<Width, Height, 3>,
                                         .satd = satd<Width, Height>,
                                         .ssd = ssd<Width, Height>};

// The heights must stay in this order, because BlockMetricTable::of finds a height at its binary
// logarithm minus 1. The widths in kTable follow the same rule.
template <typename Sample, int Width>
constexpr std::array kShapesOfWidth = {kShape<Sample, Width, 2>, kShape<Sample, Width, 4>, kShape<Sample, Width, 8>,
                                       kShape<Sample, Width, 16>};

template <typename Sample>
constexpr BlockMetricTable<Sample> kTable = {
    {kShapesOfWidth<Sample, 2>, kShapesOfWidth<Sample, 4>, kShapesOfWidth<Sample, 8>, kShapesOfWidth<Sample, 16>},
    hadamard8x8_satd<Sample>};

#if KVX_HAS_AVX2_FORMS
template <int Width, int Height>
constexpr void use_avx2_forms(BlockMetricTable<uint8_t>& table) {
    // The sums of absolute differences keep their 128-bit forms, each row of 16 samples one load: two rows in one
    // vector took longer (the H.264 encoder 1 to 2 % more processor time, VC-1 1.7 %, on a processor that runs 256-bit
    // operations whole).
    table.shapes[std::countr_zero(unsigned{Width}) - 1][std::countr_zero(unsigned{Height}) - 1].satd =
        avx2::satd<Width, Height>;
}

// Works on a copy, so kTable keeps the 128-bit forms for processors that don't take this path. An
// 8x4 block is a single band with no second one to lay beside it, and keeps its 128-bit form.
constexpr BlockMetricTable<uint8_t> with_avx2_forms(BlockMetricTable<uint8_t> table) {
    use_avx2_forms<16, 16>(table);
    use_avx2_forms<16, 8>(table);
    use_avx2_forms<16, 4>(table);
    use_avx2_forms<8, 16>(table);
    use_avx2_forms<8, 8>(table);
    return table;
}
#endif

}  // namespace

const BlockMetricTable<uint8_t>& block_metric_table_u8() {
#if KVX_HAS_AVX2_FORMS
    // Every form here lays two rows or bands of a 128-bit form side by side.
    static constexpr BlockMetricTable<uint8_t> kAvx2Table = with_avx2_forms(kTable<uint8_t>);
    // Both tables are compile-time constants with static storage, so the reference stays valid
    // whichever is returned.
    if (cpu_variant_avx2_side_by_side()) return kAvx2Table;
#endif
    return kTable<uint8_t>;
}

void compute_sad_8x8_pair_u8(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference,
                             ptrdiff_t reference_step, int* sads) {
    if constexpr (kVariant != Variant::kGeneric) {
        // A 16-byte row's SAD holds the left half's in its lower word and the right half's in its upper one.
        __m128i sums = _mm_setzero_si128();
        // Eight rows add at most 8 * 8 * 255 = 16320 to each half, so the two sums can't run into
        // each other. The shuffle below moves them next to each other, left half first.
        for (int y = 0; y < 8; ++y, source += source_step, reference += reference_step)
            sums = _mm_add_epi32(sums, _mm_sad_epu8(load16(source), load16(reference)));
        // One store of both: a caller that reads the pair as one word would wait for two stores to retire.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(sads), _mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 1, 2, 0)));
    } else {
        for (int half = 0; half < 2; ++half)
            sads[half] = sad<8, 8>(source + 8 * half, source_step, reference + 8 * half, reference_step);
    }
}

/// The scalar forms of one build serve all variants.
const BlockMetricTable<uint16_t>& block_metric_table_u16() {
#if KVX_VARIANT == 0
    return kTable<uint16_t>;
#else
    // kVectorised is false for 16-bit samples, so this variant has no vector form of its own to
    // offer and hands out the generic table.
    return generic::block_metric_table_u16();
#endif
}

KVX_VARIANT_END
}  // namespace kvx
