/*
 * Filters rows of 8-bit samples with vectors, for a resize in two passes. The horizontal pass
 * gathers the bytes that each output sample needs, as a `ByteGather` plan directs, and weights
 * them into an intermediate row; the vertical pass weights several such rows into bytes. The
 * functions at the end hand these passes out as `RowKernels` tables, picked by the variant being
 * compiled and, for AVX2, by a check at run time. Both passes must come from one table, since a
 * horizontal form may leave samples in a layout that its own vertical form puts back.
 */
#include "primitives/resize/row_kernels.h"

#include <span>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/resize/row_kernels_avx2_x86.h"
#include "primitives/signal/lanes_x86.h"

namespace kvx::resize {
KVX_VARIANT_BEGIN
namespace {

using kvx::KVX_VARIANT_NAMESPACE::kLanes;
using kvx::KVX_VARIANT_NAMESPACE::load_lanes;
using kvx::KVX_VARIANT_NAMESPACE::store_lanes;
using Floats = kvx::KVX_VARIANT_NAMESPACE::Lanes<kLanes>;
using Ints = int32_t __attribute__((vector_size(sizeof(Floats))));
using Linear = LinearFilter<uint8_t>;

/// `Windows` is the plan's count for each block, or 0 to read it at run time. Returns the number of bytes gathered.
template <int Windows>
size_t gather_blocks(const ByteGather& plan, const uint8_t* row, uint8_t* out) {
    const int windows = Windows ? Windows : plan.windows_per_block;
    // Whole blocks only: with 16-byte blocks, 40 offsets give 32 bytes here, and `gather_bytes`
    // copies the other 8 one by one.
    const size_t size = plan.offsets.size() / ByteGather::kBlock * ByteGather::kBlock;
    const int* start = plan.window_starts.data();
    const ByteGather::Shuffle* shuffle = plan.shuffles.data();
#pragma GCC unroll 4
    for (size_t i = 0; i < size; i += ByteGather::kBlock) {
        __m128i block = _mm_setzero_si128();
        // The shuffle writes zero where a selector's high bit is set, so the windows of a block
        // can be merged by OR. Starts and shuffles advance together, `windows` of each to a block,
        // and each start needs 16 readable bytes after it.
        for (int w = 0; w < windows; ++w) block |= _mm_shuffle_epi8(load16(row + *start++), load16(shuffle++));
        store16(out + i, block);
    }
    return size;
}

/// One byte of each 32-bit lane, left at its place in the lane: AVX can mask 256 bits, but not shift them.
template <int Byte>
Floats byte_of_lanes(const uint8_t* bytes) {
    Ints lanes;
    std::memcpy(&lanes, bytes, sizeof lanes);
    // Byte 1 comes out 256 times too large: a sample of 200 gives 51200. The conversion is signed,
    // so byte 3 would turn samples from 128 up negative.
    return __builtin_convertvector(lanes & (0xFF << 8 * Byte), Floats);
}

// `Taps` must be even, as taps are taken two at a time. The weights lie tap by tap, `count` for
// each, and `count` is a multiple of `kLanes`, so there is no tail to handle.
template <int Taps>
void filter_row(const uint8_t* gathered, const float* weights, size_t count, float* out) {
#pragma GCC unroll 2
    for (size_t i = 0; i < count; i += kLanes) {
        Floats even{}, odd{};
        for (int t = 0; t < Taps; t += 2) {
            const uint8_t* pairs = gathered + gathered_position(Taps, count, i, t);
            const Floats even_term = byte_of_lanes<0>(pairs) * load_lanes<kLanes>(weights + t * count + i);
            const Floats odd_term = byte_of_lanes<1>(pairs) * load_lanes<kLanes>(weights + (t + 1) * count + i);
            // Even and odd taps are summed apart and joined last. Float sums depend on their
            // order, so changing it could change the output bytes.
            even = t == 0 ? even_term : even + even_term;
            odd = t == 0 ? odd_term : odd + odd_term;
        }
        // The odd taps were 256 times too large, which costs no precision.
        store_lanes(out + i, even + odd * (1.0f / 256));
    }
}

/// Blocks side by side in one vector.
template <size_t Count>
Ints join(const __m128i (&blocks)[Count]) {
    if constexpr (Count == 2) {
        // `_mm256_set_m128i` takes the high half first, so block 0 ends up in the low lanes.
        return Ints(_mm256_set_m128i(blocks[1], blocks[0]));
    } else {
        return Ints(blocks[0]);
    }
}

/// `filter_row<4>` of the bytes that `gather_blocks` would gather, without storing them: the taps of a lane's sample
/// are its four bytes, so the third and fourth are the first and second of the lane shifted down by 16 bits.
template <int Windows>
void gather_and_filter_row(const ByteGather& plan, const uint8_t* row, const float* weights, size_t count, float* out) {
    constexpr int kTaps = 4;
    constexpr int kBlocks = kLanes * kTaps / ByteGather::kBlock;
    const int windows = Windows ? Windows : plan.windows_per_block;
    const int* start = plan.window_starts.data();
    const ByteGather::Shuffle* shuffle = plan.shuffles.data();
#pragma GCC unroll 2
    for (size_t i = 0; i < count; i += kLanes) {
        __m128i blocks[kBlocks];
        for (__m128i& block : blocks) {
            block = _mm_setzero_si128();
            for (int w = 0; w < windows; ++w) block |= _mm_shuffle_epi8(load16(row + *start++), load16(shuffle++));
        }
        // Taken before the shift below overwrites the blocks. The shift works on 128-bit blocks
        // because AVX alone has no 256-bit integer shift.
        const Ints lanes = join(blocks);
        for (__m128i& block : blocks) block = _mm_srli_epi32(block, 16);
        const Ints upper = join(blocks);
        // For a lane with taps 10, 20, 30, 40, the masks give 10 and 5120 here, then 30 and 10240
        // from the shifted lanes; the final 1/256 brings the odd ones back to 20 and 40.
        Floats even = __builtin_convertvector(lanes & 0xFF, Floats) * load_lanes<kLanes>(weights + i);
        Floats odd = __builtin_convertvector(lanes & 0xFF00, Floats) * load_lanes<kLanes>(weights + count + i);
        even = even + __builtin_convertvector(upper & 0xFF, Floats) * load_lanes<kLanes>(weights + 2 * count + i);
        odd = odd + __builtin_convertvector(upper & 0xFF00, Floats) * load_lanes<kLanes>(weights + 3 * count + i);
        store_lanes(out + i, even + odd * (1.0f / 256));
    }
}

/// The weighted sum of some rows, eight samples at a time.
template <int Taps>
class FloatCombiner {
public:
    using Filter = FloatFilter<uint8_t, Taps>;

    FloatCombiner(const float* const* rows, const float* weights) {
        for (int t = 0; t < Taps; ++t) {
            rows_[t] = rows[t];
            // Subtracting a zero vector copies the scalar to each lane, and keeps a weight of -0
            // as it is, which adding zero would not.
            weights_[t] = weights[t] - Floats{};
        }
    }

    __m128i words_at(size_t i) const {
        __m128i halves[2];
        // Runs twice with four lanes, filling one half each time, and once with eight.
        for (int lane = 0; lane < 8; lane += kLanes) {
            Floats sum = load_lanes<kLanes>(rows_[0] + i + lane) * weights_[0];
            for (int t = 1; t < Taps; ++t) sum += load_lanes<kLanes>(rows_[t] + i + lane) * weights_[t];
            // The conversion truncates, so adding 0.5 first rounds to nearest: 99.5 becomes 100.
            // Negative sums may round otherwise, but the packs in `combine_rows` clamp them to 0.
            const Ints rounded = __builtin_convertvector(sum + 0.5f, Ints);
            halves[lane / 4] = __m128i(__builtin_shufflevector(rounded, rounded, 0, 1, 2, 3));
            // With four lanes this branch isn't taken, yet it still compiles: indices 4 to 7 then
            // name the second operand.
            if (kLanes == 8) halves[1] = __m128i(__builtin_shufflevector(rounded, rounded, 4, 5, 6, 7));
        }
        return _mm_packs_epi32(halves[0], halves[1]);
    }

private:
    const float* rows_[Taps];
    Floats weights_[Taps];
};

/// `LinearFilter::mix` on eight 16-bit lanes.
inline __m128i mix(__m128i first, __m128i second, __m128i second_weight, int shift) {
    // The two weights add up to `kOne`, so the first is never read from memory.
    const __m128i first_weight = _mm_sub_epi16(_mm_set1_epi16(Linear::kOne), second_weight);
    const __m128i half = _mm_set1_epi32(1 << (shift - 1));
    // Interleaving puts each sample beside its partner, and the weights likewise, so that one
    // multiply-add yields a 32-bit sum per sample. The packs below restore the order that the low
    // and high unpacks split.
    const __m128i low =
        _mm_madd_epi16(_mm_unpacklo_epi16(first, second), _mm_unpacklo_epi16(first_weight, second_weight));
    const __m128i high =
        _mm_madd_epi16(_mm_unpackhi_epi16(first, second), _mm_unpackhi_epi16(first_weight, second_weight));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, half), shift),
                           _mm_srai_epi32(_mm_add_epi32(high, half), shift));
}

// Each sample's two taps are neighbouring bytes, and the second tap's weights start at `weights +
// count`. The shift leaves `kFractionBits` of fraction in the output, which `LinearCombiner` later
// removes along with its own weight bits.
void filter_linear_row(const uint8_t* gathered, const int16_t* weights, size_t count, int16_t* out) {
    for (size_t i = 0; i < count; i += 8) {
        const __m128i pairs = load16(gathered + 2 * i);
        store16(out + i, mix(pairs & _mm_set1_epi16(0xFF), _mm_srli_epi16(pairs, 8), load16(weights + count + i),
                             Linear::kWeightBits - Linear::kFractionBits));
    }
}

class LinearCombiner {
public:
    using Filter = Linear;

    // Keeps pointers into the caller's rows, which must outlive the combiner.
    LinearCombiner(const int16_t* const* rows, const int16_t* weights)
        : upper_(rows[0]), lower_(rows[1]), weight_(_mm_set1_epi16(weights[1])) {}

    __m128i words_at(size_t i) const {
        return mix(load16(upper_ + i), load16(lower_ + i), weight_, Linear::kWeightBits + Linear::kFractionBits);
    }

private:
    const int16_t* upper_;
    const int16_t* lower_;
    __m128i weight_;
};

template <typename Combiner, typename Filter = typename Combiner::Filter>
void combine_rows(const typename Filter::Intermediate* const* rows, const typename Filter::Weight* weights,
                  size_t count, uint8_t* out) {
    // Below 16 samples `count - 16` would wrap around, so the filter's own scalar routine takes
    // these.
    if (count < 16) return Filter::combine_rows(rows, weights, count, out);
    const Combiner combiner(rows, weights);
    for (size_t next = 0; next < count; next += 16) {
        // For a count of 40, `i` is 0, 16 and 24; bytes 24 to 31 are written twice with equal
        // values.
        const size_t i = std::min(next, count - 16);  // The last vector overlaps the one before.
        store16(out + i, _mm_packus_epi16(combiner.words_at(i), combiner.words_at(i + 8)));
    }
}

template <int Taps>
RowKernels<FloatFilter<uint8_t, Taps>> float_kernels() {
    // An empty table keeps the defaults of `RowKernels`: the filter's own two passes, and null for
    // the optional forms.
    if (kVariant == Variant::kGeneric) return {};
    RowKernels<FloatFilter<uint8_t, Taps>> kernels = {filter_row<Taps>, combine_rows<FloatCombiner<Taps>>};
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2) {
        kernels.combine_rows = [](const float* const* rows, const float* weights, size_t count, uint8_t* out) {
            // The AVX2 form expects groups, which the plain `combine_rows` signature lacks, so a
            // default-constructed one is passed for rows in their normal order.
            static const RepeatingGroups kNonePaired;
            avx2::combine_float_rows<Taps>(kNonePaired, rows, weights, count, out);
        };
        // These go together: `gather_and_filter_row` may store paired samples as even and odd
        // ones, which `combine_filtered_rows` reorders and plain `combine_rows` does not. Six taps
        // keep the separate gather and `filter_row`.
        if constexpr (Taps == 4) {
            kernels.gather_and_filter_row = avx2::gather_and_filter_row_4;
            kernels.gather_and_sum_whole_taps = avx2::gather_and_sum_whole_taps_4;
            kernels.combine_whole_rows = avx2::combine_whole_rows;
            kernels.combine_filtered_rows = avx2::combine_float_rows<Taps>;
        }
        return kernels;
    }
#endif
    if constexpr (Taps == 4 && kVariant >= Variant::kSsse3) {
        // This form ignores the repeating groups and stores samples in order, so
        // `combine_filtered_rows` stays null.
        kernels.gather_and_filter_row = [](const ByteGather& plan, const RepeatingGroups&, const uint8_t* row,
                                           const float* weights, size_t count, float* out) {
            if (plan.windows_per_block == 1) return gather_and_filter_row<1>(plan, row, weights, count, out);
            if (plan.windows_per_block == 2) return gather_and_filter_row<2>(plan, row, weights, count, out);
            gather_and_filter_row<0>(plan, row, weights, count, out);
        };
    }
    return kernels;
}

}  // namespace

void gather_bytes(const ByteGather& plan, const void* row, void* out) {
    const auto* src = static_cast<const uint8_t*>(row);
    auto* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    // The byte shuffle needs SSSE3. Below that, or when the plan has no windows, `done` stays 0
    // and the loop at the end copies each byte by its offset.
    if constexpr (kVariant >= Variant::kSsse3) {
        if (plan.windows_per_block == 1) done = gather_blocks<1>(plan, src, dst);
        if (plan.windows_per_block == 2) done = gather_blocks<2>(plan, src, dst);
        if (plan.windows_per_block > 2) done = gather_blocks<0>(plan, src, dst);
    }
    const std::span<const int> offsets = plan.offsets;
    for (size_t i = done; i < offsets.size(); ++i) dst[i] = src[offsets[i]];
}

RowKernels<Linear> linear_kernels_u8() {
    if (kVariant == Variant::kGeneric) return {};
    return {filter_linear_row, combine_rows<LinearCombiner>};
}

RowKernels<FloatFilter<uint8_t, 4>> cubic_kernels_u8() {
    return float_kernels<4>();
}

RowKernels<FloatFilter<uint8_t, 6>> lanczos_kernels_u8() {
    return float_kernels<6>();
}

KVX_VARIANT_END
}  // namespace kvx::resize
