// AVX2 forms of the encoder's hottest kernels for 8-bit samples: the four 4x4 transforms of an 8x8 area at once, rows
// of the half-sample planes 32 samples at a time, the sums of the quarter-sample ring and of the 16x16 intra
// predictions two rows at a time, and those of a macroblock's 4x4 blocks two bands at a time. Each step stays within a
// 128-bit half, as the 128-bit forms compute it, so the bytes are theirs.
#pragma once

#include <algorithm>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h264enc/encoder_kernels.h"
#include "primitives/video/h264enc/half_sample_planes_x86.h"
#include "primitives/video/h264enc/prediction_sads_x86.h"
#include "primitives/video/metrics/block_metrics_avx2_x86.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx::h264::dsp {
KVX_AVX2_BEGIN
namespace avx2 {

using kvx::KVX_VARIANT_NAMESPACE::avx2::bits;
using kvx::KVX_VARIANT_NAMESPACE::avx2::load_pair;
using kvx::KVX_VARIANT_NAMESPACE::avx2::store_sums;
using kvx::KVX_VARIANT_NAMESPACE::avx2::words;

[[gnu::always_inline]] inline std::array<WordRows, 4> forward_butterfly(const std::array<WordRows, 4>& x) {
    const WordRows sum03 = x[0] + x[3], sum12 = x[1] + x[2];
    const WordRows difference03 = x[0] - x[3], difference12 = x[1] - x[2];
    return {sum03 + sum12, difference03 + difference03 + difference12, sum03 - sum12,
            difference03 - difference12 - difference12};
}

/// The quantiser's formula in 16-bit halves, with the carry between them, for the sixteen levels of a 4x4 block.
class VectorQuantizer {
public:
    explicit VectorQuantizer(const Quantizer& quantizer)
        : multipliers_(_mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(quantizer.multipliers.data()))),
          rounding_low_less_one_(_mm256_set1_epi16(static_cast<int16_t>((quantizer.rounding & 0xFFFF) - 1))),
          rounding_high_(_mm256_set1_epi16(static_cast<int16_t>(quantizer.rounding >> 16))),
          shift_(_mm_cvtsi32_si128(quantizer.shift)) {}

    [[gnu::always_inline]] __m256i operator()(__m256i coefficients) const {
        const __m256i magnitudes = _mm256_abs_epi16(coefficients);
        // The average adds the one back and keeps the sum's seventeenth bit. No rounding has a low half of zero.
        const __m256i low_sum = _mm256_avg_epu16(_mm256_mullo_epi16(magnitudes, multipliers_), rounding_low_less_one_);
        const __m256i high_sum = _mm256_add_epi16(_mm256_mulhi_epu16(magnitudes, multipliers_), rounding_high_);
        const __m256i levels = _mm256_srl_epi16(_mm256_add_epi16(high_sum, _mm256_srli_epi16(low_sum, 15)), shift_);
        return _mm256_sign_epi16(levels, coefficients);
    }

private:
    __m256i multipliers_;
    __m256i rounding_low_less_one_;
    __m256i rounding_high_;
    __m128i shift_;
};

/// Bit i of the first block's sixteen levels in the order of `scan`, then of the second's.
inline LevelMask nonzero_levels(__m256i first, __m256i second, __m256i scan) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), 0xD8);
    const __m256i scanned = _mm256_shuffle_epi8(bytes, scan);
    return static_cast<uint32_t>(~_mm256_movemask_epi8(_mm256_cmpeq_epi8(scanned, _mm256_setzero_si256())));
}

/// The sums of four words each, in the order of the blocks that `differences<8>` lays out: 0 and 1 in the lower half,
/// 2 and 3 in the upper one.
inline __m128i block_sums(WordRows rows) {
    const __m256i pairs = _mm256_madd_epi16(bits(rows), _mm256_set1_epi16(1));
    const __m256i sums = _mm256_hadd_epi32(pairs, pairs);
    return _mm_unpacklo_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
}

/// Blocks whose differences are small enough to leave every level zero need only their sums, for the DC.
inline bool has_only_zero_levels(const std::array<WordRows, 4>& residual, const Quantizer& quantizer, Level* levels,
                                 int32_t* dc) {
    const auto magnitude = [](WordRows row) { return words(_mm256_abs_epi16(bits(row))); };
    // A sum of four differences lies in [-1020, 1020].
    const WordRows magnitudes =
        magnitude(residual[0]) + magnitude(residual[1]) + magnitude(residual[2]) + magnitude(residual[3]);
    const __m128i above = _mm_cmpgt_epi32(block_sums(magnitudes), _mm_set1_epi32(quantizer.zero_sum_limit));
    if (!_mm_testz_si128(above, above)) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i_u*>(dc),
                     block_sums(residual[0] + residual[1] + residual[2] + residual[3]));
    for (int block = 0; block < 4; ++block)
        _mm256_storeu_si256(reinterpret_cast<__m256i_u*>(levels + 16 * block), _mm256_setzero_si256());
    return true;
}

inline LevelMask transform_quant_four_4x4(Block<const uint8_t> source, Block<const uint8_t> prediction,
                                          const Quantizer& quantizer, const ScanOrder4x4& scan, Level* levels,
                                          int32_t* dc) {
    namespace metrics = kvx::KVX_VARIANT_NAMESPACE::avx2;
    // The upper halves hold the blocks 2 and 3, four rows below 0 and 1.
    const auto residual = metrics::differences<8>(source.data, source.stride, prediction.data, prediction.stride);
    if (has_only_zero_levels(residual, quantizer, levels, dc)) return 0;
    const auto c = metrics::column_pairs(forward_butterfly(metrics::transpose(forward_butterfly(residual))));
    // The DC coefficients lead the halves of c[0] (blocks 0 and 2) and c[2] (1 and 3).
    const __m256i firsts = _mm256_unpacklo_epi16(bits(c[0]), bits(c[2]));
    const __m128i in_order = _mm_unpacklo_epi32(_mm256_castsi256_si128(firsts), _mm256_extracti128_si256(firsts, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i_u*>(dc), _mm_cvtepi16_epi32(in_order));
    const VectorQuantizer quantize(quantizer);
    const __m256i blocks[4] = {quantize(_mm256_permute2x128_si256(bits(c[0]), bits(c[1]), 0x20)),
                               quantize(_mm256_permute2x128_si256(bits(c[2]), bits(c[3]), 0x20)),
                               quantize(_mm256_permute2x128_si256(bits(c[0]), bits(c[1]), 0x31)),
                               quantize(_mm256_permute2x128_si256(bits(c[2]), bits(c[3]), 0x31))};
    for (int block = 0; block < 4; ++block)
        _mm256_storeu_si256(reinterpret_cast<__m256i_u*>(levels + 16 * block), blocks[block]);
    const __m256i positions =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(scan.positions.data())));
    return nonzero_levels(blocks[0], blocks[1], positions) | nonzero_levels(blocks[2], blocks[3], positions) << 32;
}

struct WordPairs {
    __m256i low;   ///< Samples 0-7 and 16-23.
    __m256i high;  ///< Samples 8-15 and 24-31.
};

/// first * a + second * b for the 32 samples at `a` and at `b`.
template <int First, int Second>
inline WordPairs weighted_pairs(const uint8_t* a, const uint8_t* b) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(a));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(b));
    const __m256i factors = _mm256_set1_epi16(static_cast<int16_t>(Second * 256 + (First & 0xFF)));
    return {_mm256_maddubs_epi16(_mm256_unpacklo_epi8(p, q), factors),
            _mm256_maddubs_epi16(_mm256_unpackhi_epi8(p, q), factors)};
}

/// The filter between the 32 samples at `at` and those `step` further. The sums lie in [-2550, 10710].
inline WordPairs six_tap_sums(const uint8_t* at, ptrdiff_t step) {
    const WordPairs before = weighted_pairs<1, -5>(at - 2 * step, at - step);
    const WordPairs middle = weighted_pairs<20, 20>(at, at + step);
    const WordPairs after = weighted_pairs<-5, 1>(at + 2 * step, at + 3 * step);
    return {_mm256_add_epi16(_mm256_add_epi16(before.low, middle.low), after.low),
            _mm256_add_epi16(_mm256_add_epi16(before.high, middle.high), after.high)};
}

/// (sums + 16) >> 5 in one instruction: the rounded high half of sums * 2^10 / 2^15.
inline __m256i rounded_by_32(__m256i sums) {
    return _mm256_mulhrs_epi16(sums, _mm256_set1_epi16(1 << 10));
}

/// The 32 samples of `six_tap_sums(at, 1)`, in order.
inline __m256i horizontal_half_samples(const uint8_t* at) {
    const WordPairs sums = six_tap_sums(at, 1);
    return _mm256_packus_epi16(rounded_by_32(sums.low), rounded_by_32(sums.high));
}

/// Sixteen words from two runs of eight, each in order.
inline __m256i load_words(const int16_t* words) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(words));
}

/// Thirty-two samples from two runs of sixteen values.
inline __m256i pack_in_order(__m256i first, __m256i second) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
}

/// As the 128-bit form: ((a - b) / 4 + c - b) / 4 + c, over 16, for sixteen samples in order.
inline __m256i centre_samples(const int16_t* sums) {
    const auto taps = [sums](int left) {
        return _mm256_add_epi16(load_words(sums + left), load_words(sums + 1 - left));
    };
    const __m256i a = taps(-2), b = taps(-1), c = taps(0);
    const __m256i quarter = _mm256_srai_epi16(_mm256_sub_epi16(a, b), 2);
    const __m256i sixteenth = _mm256_srai_epi16(_mm256_adds_epi16(quarter, _mm256_sub_epi16(c, b)), 2);
    // (x + 32) >> 6 as the rounded high half of x * 2^9 / 2^15.
    return _mm256_mulhrs_epi16(_mm256_add_epi16(sixteenth, c), _mm256_set1_epi16(1 << 9));
}

/// Stores the 32 samples where `Streaming` says: past the caches, or through them.
template <bool Streaming>
inline void store_half_samples(uint8_t* at, __m256i samples) {
    if constexpr (Streaming)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(at), samples);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i_u*>(at), samples);
}

template <bool Streaming>
inline void interpolate_half_sample_row(Block<uint8_t> row, ptrdiff_t plane_distance, int width, int bit_depth) {
    namespace sse = kvx::h264::dsp::KVX_VARIANT_NAMESPACE::x86;
    constexpr int kRun = 1024;
    alignas(32) int16_t buffer[kRun + 32];
    int16_t* const sums = buffer + 16;
    for (int start = 0; start < width; start += kRun) {
        uint8_t* const full = row.data + start;
        const int count = std::min(kRun, width - start);
        const int vector_count = count & ~31;
        for (int x = -16; x < vector_count + 16; x += 32) {
            const WordPairs vertical = six_tap_sums(full + x, row.stride);
            store16(sums + x, _mm256_castsi256_si128(vertical.low));
            store16(sums + x + 8, _mm256_castsi256_si128(vertical.high));
            store16(sums + x + 16, _mm256_extracti128_si256(vertical.low, 1));
            store16(sums + x + 24, _mm256_extracti128_si256(vertical.high, 1));
        }
        for (int x = 0; x < vector_count; x += 32) {
            uint8_t* const at = full + x;
            store_half_samples<Streaming>(at + plane_distance, horizontal_half_samples(at));
            store_half_samples<Streaming>(
                at + 2 * plane_distance,
                pack_in_order(rounded_by_32(load_words(sums + x)), rounded_by_32(load_words(sums + x + 16))));
            store_half_samples<Streaming>(at + 3 * plane_distance,
                                          pack_in_order(centre_samples(sums + x), centre_samples(sums + x + 16)));
        }
        // The last 16 samples of a width that is an odd multiple of 16.
        if (vector_count < count)
            sse::interpolate_half_sample_row({full + vector_count, row.stride}, plane_distance, count - vector_count,
                                             bit_depth);
    }
}

/// The planes of a reference that several threads search are written past the caches, where their rows are aligned.
/// Their lines were last read by the searches of other processors, from whose caches a store through the caches would
/// first have to take them: at 720p on six threads that took 70 % longer than on one. The searches of the next picture
/// then read them from memory (and prefetch them): on 15 processors the encoder took 2 % less processor time in all at
/// 720p, 1.5 % at 1080p. One thread keeps its planes in its own caches, and streaming cost it 3 % more at 352x288.
inline void interpolate_half_sample_rows(Block<uint8_t> rows, ptrdiff_t plane_distance, int width, int height,
                                         int bit_depth, bool past_caches) {
    constexpr uintptr_t kVectorBytes = 32;
    const bool aligned = (reinterpret_cast<uintptr_t>(rows.data) | static_cast<uintptr_t>(rows.stride) |
                          static_cast<uintptr_t>(plane_distance)) %
                             kVectorBytes ==
                         0;
    for (int y = 0; y < height; ++y) {
        if (past_caches && aligned)
            interpolate_half_sample_row<true>(rows.at(0, y), plane_distance, width, bit_depth);
        else
            interpolate_half_sample_row<false>(rows.at(0, y), plane_distance, width, bit_depth);
    }
    // Streaming stores are weakly ordered: the fence puts them before the stores that tell other threads of them.
    _mm_sfence();
}

/// Two rows at a time, with the five blocks loaded once for all eight positions.
inline void quarter_ring_sads_16(const uint8_t* source, ptrdiff_t source_step, const QuarterRing<uint8_t>& ring,
                                 ptrdiff_t step, int height, int* sads) {
    __m256i sums[8] = {};
#pragma GCC unroll 2
    for (int y = 0; y < height; y += 2, source += 2 * source_step) {
        const ptrdiff_t offset = y * step;
        __m256i blocks[5];
        for (int k = 0; k < 5; ++k) blocks[k] = load_pair(ring[k] + offset, ring[k] + offset + step);
        const __m256i wanted = load_pair(source, source + source_step);
        for (int i = 0; i < 8; ++i) {
            const QuarterRingPosition& position = kQuarterRingPositions[i];
            const __m256i prediction = _mm256_avg_epu8(blocks[position.first], blocks[position.second]);
            sums[i] = _mm256_add_epi32(sums[i], _mm256_sad_epu8(wanted, prediction));
        }
    }
    store_sums(sums, sads);
    store_sums(sums + 4, sads + 4);
}

/// plane_parameters<16, 16> from the neighbours above and on the left, loaded: each slope's sum of (i + 1) times the
/// difference of the samples i + 1 after the middle of its side and i + 1 before it is the sum over the side of
/// (x - 7) times sample x, less 8 times the corner.
inline PlaneParameters plane_parameters_16x16(__m128i above, __m128i left, int corner) {
    const __m256i weights =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(-7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8));
    const __m256i pairs =
        _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_setr_m128i(above, left), weights), _mm256_set1_epi16(1));
    const __m256i quads = _mm256_hadd_epi32(pairs, pairs);
    const __m256i sums = _mm256_hadd_epi32(quads, quads);
    const auto slope = [corner](int weighted) { return (5 * (weighted - 8 * corner) + 32) >> 6; };
    const int b = slope(_mm256_cvtsi256_si32(sums)), c = slope(_mm256_extract_epi32(sums, 4));
    const int a = 16 * (_mm_extract_epi8(left, 15) + _mm_extract_epi8(above, 15));
    return {a - 7 * b - 7 * c + 16, b, c};
}

/// As the 128-bit form, with rows y and y + 1 in the two halves. The plane's samples are found in 16 bits that wrap
/// as that form's do: columns 0-7 of both rows in `low`, 8-15 in `high`, so that packing lays them out as the rows.
inline void intra16x16_sads(Block<const uint8_t> source, Block<const uint8_t> picture, int, int* sads) {
    namespace sse = kvx::h264::dsp::KVX_VARIANT_NAMESPACE::x86;
    const __m128i above = load16(picture.row(-1)), left = sse::load_left_16(picture);
    const __m256i dc = _mm256_set1_epi8(static_cast<char>(sse::dc_16x16(above, left)));
    const __m256i above_rows = _mm256_broadcastsi128_si256(above);
    const __m256i left_rows = _mm256_broadcastsi128_si256(left);
    __m256i left_index = _mm256_setr_m128i(_mm_setzero_si128(), _mm_set1_epi8(1));

    const PlaneParameters plane = plane_parameters_16x16(above, left, picture(-1, -1));
    const __m256i columns = _mm256_mullo_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7),
                                               _mm256_set1_epi16(static_cast<int16_t>(plane.b)));
    const __m256i start = _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(plane.origin)),
                                            _mm_set1_epi16(static_cast<int16_t>(plane.origin + plane.c)));
    __m256i low = _mm256_add_epi16(columns, start);
    __m256i high = _mm256_add_epi16(low, _mm256_set1_epi16(static_cast<int16_t>(8 * plane.b)));
    const __m256i row_step = _mm256_set1_epi16(static_cast<int16_t>(2 * plane.c));

    __m256i vertical = _mm256_setzero_si256(), horizontal = vertical, flat = vertical, planar = vertical;
#pragma GCC unroll 8
    for (int y = 0; y < 16; y += 2) {
        const __m256i rows = load_pair(source.row(y), source.row(y + 1));
        vertical = _mm256_add_epi32(vertical, _mm256_sad_epu8(rows, above_rows));
        horizontal = _mm256_add_epi32(horizontal, _mm256_sad_epu8(rows, _mm256_shuffle_epi8(left_rows, left_index)));
        flat = _mm256_add_epi32(flat, _mm256_sad_epu8(rows, dc));
        const __m256i samples = _mm256_packus_epi16(_mm256_srai_epi16(low, 5), _mm256_srai_epi16(high, 5));
        planar = _mm256_add_epi32(planar, _mm256_sad_epu8(rows, samples));
        left_index = _mm256_add_epi8(left_index, _mm256_set1_epi8(2));
        low = _mm256_add_epi16(low, row_step);
        high = _mm256_add_epi16(high, row_step);
    }
    const auto halves = [](__m256i sums) {
        return _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    };
    store16(sads, sse::four_totals(halves(vertical), halves(horizontal), halves(flat), halves(planar)));
}

/// As the 128-bit form, with the band four rows below in the upper halves, so that a half of the macroblock takes
/// one pass.
inline void sads_4x4_of_16x16(Block<const uint8_t> source, Block<const uint8_t> prediction, int* sads) {
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        __m256i left = _mm256_setzero_si256(), right = left;
#pragma GCC unroll 2
        for (int y = 8 * half; y < 8 * half + 4; y += 2) {
            const auto rows = [y](Block<const uint8_t> block, int row) {
                return load_pair(block.row(y + row), block.row(y + row + 4));
            };
            const __m256i a0 = rows(source, 0), a1 = rows(source, 1);
            const __m256i b0 = rows(prediction, 0), b1 = rows(prediction, 1);
            left =
                _mm256_add_epi32(left, _mm256_sad_epu8(_mm256_unpacklo_epi32(a0, a1), _mm256_unpacklo_epi32(b0, b1)));
            right =
                _mm256_add_epi32(right, _mm256_sad_epu8(_mm256_unpackhi_epi32(a0, a1), _mm256_unpackhi_epi32(b0, b1)));
        }
        // By column of blocks, the upper band's in the lower half: blocks 0, 1, 4, 5, then 2, 3, 6, 7 of the half.
        const __m256i columns = _mm256_castps_si256(
            _mm256_shuffle_ps(_mm256_castsi256_ps(left), _mm256_castsi256_ps(right), _MM_SHUFFLE(2, 0, 2, 0)));
        _mm256_storeu_si256(reinterpret_cast<__m256i_u*>(sads + 8 * half), _mm256_permute4x64_epi64(columns, 0xD8));
    }
}

}  // namespace avx2
KVX_AVX2_END
}  // namespace kvx::h264::dsp
#endif
