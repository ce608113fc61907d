// Vector forms of the H.264 deblocking filters for 8-bit samples. A vector holds one sample of each of sixteen lines:
// a whole luma edge, or an edge of both chroma planes. Vertical edges are transposed to that form and back.
#pragma once

#include <bit>
#include <utility>

#include "primitives/dispatch/avx2_words.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h264/byte_lanes_x86.h"
#include "primitives/video/h264/deblocking.h"
#include "primitives/video/h264/lanes_x86.h"
#include "primitives/video/h264/strong_filter.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace x86 {

/// The limits of each line.
struct LineLimits {
    __m128i alpha;
    __m128i beta;
    __m128i strength;
    __m128i tc0;
};

/// Looks up each byte of `indices` in the low bytes of `table`.
inline __m128i look_up_tc0(__m128i table, __m128i indices) {
    if constexpr (kVariant >= Variant::kSsse3) {
        return _mm_shuffle_epi8(table, indices);
    } else {
        uint8_t entries[16];
        uint8_t bytes[16];
        store16(entries, table);
        store16(bytes, indices);
        for (uint8_t& byte : bytes) byte = entries[byte];
        return load16(bytes);
    }
}

inline LineLimits luma_limits(const EdgeStrengths& strengths, const EdgeThresholds& thresholds) {
    const __m128i quarters = load4(strengths.data());
    const __m128i doubled = _mm_unpacklo_epi8(quarters, quarters);
    const __m128i strength = _mm_unpacklo_epi16(doubled, doubled);
    return {_mm_set1_epi8(static_cast<char>(thresholds.alpha)), _mm_set1_epi8(static_cast<char>(thresholds.beta)),
            strength, look_up_tc0(load4(thresholds.tc0.data()), strength)};
}

inline __m128i byte_per_half(uint8_t low, uint8_t high) {
    return _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(low)), _mm_set1_epi8(static_cast<char>(high)));
}

inline LineLimits chroma_limits(const EdgeStrengths& strengths, const EdgeThresholds& cb, const EdgeThresholds& cr) {
    const __m128i quarters = _mm_shuffle_epi32(load4(strengths.data()), 0);
    const __m128i strength = _mm_unpacklo_epi8(quarters, quarters);
    const __m128i tables = _mm_unpacklo_epi32(load4(cb.tc0.data()), load4(cr.tc0.data()));
    return {byte_per_half(cb.alpha, cr.alpha), byte_per_half(cb.beta, cr.beta), strength,
            look_up_tc0(tables, _mm_add_epi8(strength, byte_per_half(0, 4)))};
}

template <typename Vector>
[[gnu::always_inline]] inline Vector distance(Vector a, Vector b) {
    return subs_u8(a, b) | subs_u8(b, a);
}

/// Bytes compare unsigned only for "at least", so all masks here mark the lines where a condition fails.
template <typename Vector>
[[gnu::always_inline]] inline Vector is_zero(Vector value) {
    return equal_bytes(value, Vector{});
}
template <typename Vector>
[[gnu::always_inline]] inline Vector not_below(Vector value, Vector limit) {
    return is_zero(subs_u8(limit, value));
}

// The filters below take `q`, the address of q0 in an array of vectors: p0 is q[-1], p1 is q[-2] and q1 is q[1].

/// The lines whose filterSamplesFlag is 0.
template <typename Vector, typename Limits>
[[gnu::always_inline]] inline Vector skipped_lines(const Vector* q, const Limits& limits) {
    const Vector alpha_margin = subs_u8(limits.alpha, distance(q[-1], q[0]));
    const Vector beta_margin = subs_u8(limits.beta, max_u8(distance(q[-2], q[-1]), distance(q[1], q[0])));
    return is_zero(min_u8(min_u8(alpha_margin, beta_margin), limits.strength));
}

/// Moves p0 and q0 by delta = Clip3(-tc, tc, (4 * (q0 - p0) + (p1 - q1) + 4) >> 3), without widening.
template <typename Vector>
[[gnu::always_inline]] inline void apply_delta(Vector* q, Vector tc) {
    // With d = q0 - p0 and e = p1 - q1, delta is (d >> 1) + (((e >> 2) + (d & 1) + 1) >> 1). The mean of one byte and
    // the complement of another is half their difference plus 128.
    const Vector ones = splat<Vector>(0xFF);
    const Vector half_d = avg_u8(q[0], q[-1] ^ ones);                               // + 128
    const Vector quarter_e = avg_u8(avg_u8(q[-2], q[1] ^ ones), splat<Vector>(3));  // + 66
    const Vector d_is_odd = (q[-1] ^ q[0]) & splat<Vector>(1);
    const Vector biased = adds_u8(half_d, avg_u8(quarter_e, d_is_odd));
    const Vector bias = splat<Vector>(128 + 66 / 2);
    const Vector rise = min_u8(subs_u8(biased, bias), tc);
    const Vector fall = min_u8(subs_u8(bias, biased), tc);
    q[-1] = adds_u8(subs_u8(q[-1], fall), rise);
    q[0] = adds_u8(subs_u8(q[0], rise), fall);
}

/// `value`, but no further than `limit` from `centre`.
template <typename Vector>
[[gnu::always_inline]] inline Vector clamp_around(Vector value, Vector centre, Vector limit) {
    return min_u8(max_u8(value, subs_u8(centre, limit)), adds_u8(centre, limit));
}

/// 8.7.2.3
template <typename Vector, typename Limits>
[[gnu::always_inline]] inline void filter_luma_normal(Vector* q, const Limits& limits) {
    const Vector skipped = skipped_lines(q, limits);
    const Vector p_rough = not_below(distance(q[-3], q[-1]), limits.beta);
    const Vector q_rough = not_below(distance(q[2], q[0]), limits.beta);
    const Vector tc0 = and_not(skipped, limits.tc0);
    const Vector mean = avg_u8(q[-1], q[0]);
    const Vector p1 = clamp_around(floor_average(q[-3], mean), q[-2], and_not(p_rough, tc0));
    const Vector q1 = clamp_around(floor_average(q[2], mean), q[1], and_not(q_rough, tc0));
    // A set mask counts as -1.
    const Vector tc = add_bytes(add_bytes(limits.tc0, splat<Vector>(2)), add_bytes(p_rough, q_rough));
    apply_delta(q, and_not(skipped, tc));
    q[-2] = p1;
    q[1] = q1;
}

template <bool High, typename Vector>
[[gnu::always_inline]] inline auto widen_half(Vector bytes) {
    if constexpr (High) {
        return widen_high(bytes);
    } else {
        return widen_low(bytes);
    }
}

template <bool High, typename Vector>
[[gnu::always_inline]] inline auto smooth_half(const Vector* s, int step) {
    return smooth_side(widen_half<High>(s[3 * step]), widen_half<High>(s[2 * step]), widen_half<High>(s[step]),
                       widen_half<High>(s[0]), widen_half<High>(s[-step]), widen_half<High>(s[-2 * step]));
}

/// One side of 8.7.2.4, from `in` to `out`. Both address p0 or q0, and `step` leads away from the edge.
template <typename Vector>
[[gnu::always_inline]] inline void filter_side_strong(Vector* out, const Vector* in, int step, Vector skipped,
                                                      Vector big_step, Vector beta) {
    const Vector rough = big_step | not_below(distance(in[2 * step], in[0]), beta);
    const auto low = smooth_half<false>(in, step);
    const auto high = smooth_half<true>(in, step);
    const Vector weak = choose(skipped, in[0], lowpass(in[0], in[step], in[-2 * step]));
    out[0] = choose(rough, weak, pack_samples(low[0], high[0]));
    out[step] = choose(rough, in[step], pack_samples(low[1], high[1]));
    out[2 * step] = choose(rough, in[2 * step], pack_samples(low[2], high[2]));
}

/// The lines that 8.7.2.4 leaves as they are, and those where it only smooths p0 and q0 (where |p0 - q0| is not
/// below alpha / 4 + 2).
struct StrongMasks {
    __m128i skipped;
    __m128i big_step;
};
inline StrongMasks strong_masks(const __m128i* q, const LineLimits& limits) {
    const __m128i skipped = skipped_lines(q, limits);
    const __m128i quarter_alpha = _mm_and_si128(_mm_srli_epi16(limits.alpha, 2), _mm_set1_epi8(0x3F));
    return {skipped,
            _mm_or_si128(skipped, not_below(distance(q[-1], q[0]), _mm_add_epi8(quarter_alpha, _mm_set1_epi8(2))))};
}

inline void filter_luma_strong(__m128i* q, const LineLimits& limits) {
    const __m128i in[8] = {q[-4], q[-3], q[-2], q[-1], q[0], q[1], q[2], q[3]};
    const auto [skipped, big_step] = strong_masks(q, limits);
    filter_side_strong(q - 1, in + 3, -1, skipped, big_step, limits.beta);
    filter_side_strong(q, in + 4, 1, skipped, big_step, limits.beta);
}

/// A filter of sixteen lines across an edge, as filter_luma_normal and filter_luma_strong are.
using LumaFilter = void (*)(__m128i* q, const LineLimits& limits);

template <typename Vector, typename Limits>
[[gnu::always_inline]] inline void filter_chroma(Vector* q, const Limits& limits, bool strong) {
    const Vector skipped = skipped_lines(q, limits);
    if (strong) {
        q[-1] = choose(skipped, q[-1], lowpass(q[-1], q[-2], q[1]));
        q[0] = choose(skipped, q[0], lowpass(q[0], q[1], q[-2]));
    } else {
        apply_delta(q, and_not(skipped, add_bytes(limits.tc0, splat<Vector>(1))));
    }
}

/// Interleaves the bytes of the first half of the vectors with those of the second half. This rotates the bits of each
/// byte's index in the array by one place, so a few rounds transpose a matrix of any shape.
template <int Count, int Rounds, typename Vector>
[[gnu::always_inline]] inline void interleave(Vector* vectors) {
    Vector result[Count];
#pragma GCC unroll 8
    for (int i = 0; i < Count / 2; ++i) {
        result[2 * i] = unpack_low(vectors[i], vectors[i + Count / 2]);
        result[2 * i + 1] = unpack_high(vectors[i], vectors[i + Count / 2]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < Count; ++i) vectors[i] = result[i];
    if constexpr (Rounds > 1) interleave<Count, Rounds - 1>(vectors);
}

/// Loads 4 or 8 columns of sixteen rows, of which eight start at `upper` and eight at `lower`.
template <int Count>
inline void load_columns(__m128i* columns, Block<const uint8_t> upper, Block<const uint8_t> lower) {
    __m128i vectors[8];
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y)
        vectors[y] = _mm_unpacklo_epi8(load_row<Count>(upper.row(y)), load_row<Count>(lower.row(y)));
    if constexpr (Count == 4) {
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) vectors[i] = _mm_unpacklo_epi8(vectors[i], vectors[i + 4]);
    }
    interleave<Count, Count == 8 ? 3 : 2>(vectors);
#pragma GCC unroll 8
    for (int x = 0; x < Count; ++x) columns[x] = vectors[x];
}

template <int Count, int... Rows>
inline void scatter_rows(const __m128i* vectors, Block<uint8_t> upper, Block<uint8_t> lower,
                         std::integer_sequence<int, Rows...>) {
    constexpr int kPerVector = 16 / Count;
    (store_row<Count, Rows % kPerVector>((Rows < 8 ? upper : lower).row(Rows % 8), vectors[Rows / kPerVector]), ...);
}

/// Stores 2, 4 or 8 columns likewise. `columns` is left in disorder.
template <int Count>
inline void store_columns(__m128i* columns, Block<uint8_t> upper, Block<uint8_t> lower) {
    interleave<Count, std::countr_zero(unsigned{Count})>(columns);
    scatter_rows<Count>(columns, upper, lower, std::make_integer_sequence<int, 16>());
}

template <bool Strong>
inline constexpr LumaFilter kLumaFilter = Strong ? filter_luma_strong : filter_luma_normal<__m128i, LineLimits>;

/// `edge` addresses q0 of the first line.
template <bool Strong, LumaFilter Filter = kLumaFilter<Strong>>
inline void filter_horizontal_luma_edge(Block<uint8_t> edge, const LineLimits& limits) {
    constexpr int kRead = Strong ? 4 : 3;
    __m128i rows[2 * kRead];
    __m128i* const q = rows + kRead;
#pragma GCC unroll 8
    for (int y = -kRead; y < kRead; ++y) q[y] = load16(edge.row(y));
    Filter(q, limits);
#pragma GCC unroll 6
    for (int y = 1 - kRead; y < kRead - 1; ++y) store16(edge.row(y), q[y]);
}

template <bool Strong, LumaFilter Filter = kLumaFilter<Strong>>
inline void filter_vertical_luma_edge(Block<uint8_t> upper, Block<uint8_t> lower, const LineLimits& limits) {
    __m128i columns[8];
    __m128i* const q = columns + 4;
    load_columns<8>(columns, upper.at(-4, 0), lower.at(-4, 0));
    Filter(q, limits);
    constexpr int kStored = Strong ? 4 : 2;
    store_columns<2 * kStored>(q - kStored, upper.at(-kStored, 0), lower.at(-kStored, 0));
}

template <EdgeDirection Direction, bool Strong, LumaFilter Filter = kLumaFilter<Strong>>
[[gnu::always_inline]] inline void filter_luma_edge_with(Block<uint8_t> edge, const EdgeStrengths& strengths,
                                                         const EdgeThresholds& thresholds) {
    if constexpr (Direction == kVerticalEdges) {
        filter_vertical_luma_edge<Strong, Filter>(edge, edge.at(0, 8), luma_limits(strengths, thresholds));
    } else {
        filter_horizontal_luma_edge<Strong, Filter>(edge, luma_limits(strengths, thresholds));
    }
}

template <EdgeDirection Direction, bool Strong>
[[gnu::flatten]] void filter_luma_edge(Block<uint8_t> edge, const EdgeStrengths& strengths,
                                       const EdgeThresholds& thresholds) {
    filter_luma_edge_with<Direction, Strong>(edge, strengths, thresholds);
}

/// Both halves of the vectors hold the same eight rows, whose strengths then lie as those of chroma do.
template <bool Strong>
[[gnu::flatten]] void filter_mixed_luma_edge(Block<uint8_t> rows, const EdgeStrengths& strengths,
                                             const EdgeThresholds& thresholds) {
    filter_vertical_luma_edge<Strong>(rows, rows, chroma_limits(strengths, thresholds, thresholds));
}

/// Edges only four columns apart share most of their samples, so the macroblock is transposed once for all three.
[[gnu::flatten]] inline void filter_inner_vertical_luma_edges(Block<uint8_t> macroblock,
                                                              const MacroblockStrengths& strengths,
                                                              const EdgeThresholds& thresholds) {
    __m128i columns[16];
    for (int x = 0; x < 16; x += 8) load_columns<8>(columns + x, macroblock.at(x, 0), macroblock.at(x, 8));
    for (int edge = 1; edge < 4; ++edge)
        filter_luma_normal(columns + 4 * edge, luma_limits(strengths[edge], thresholds));
    for (int x = 0; x < 16; x += 8) {
        __m128i half[8];
        std::memcpy(half, columns + x, sizeof half);
        store_columns<8>(half, macroblock.at(x, 0), macroblock.at(x, 8));
    }
}

/// An edge of eight lines in each plane.
template <EdgeDirection Direction>
[[gnu::flatten]] void filter_chroma_edge(Block<uint8_t> cb, uint8_t* cr_data, const EdgeStrengths& strengths,
                                         const EdgeThresholds& cb_thresholds, const EdgeThresholds& cr_thresholds) {
    const Block<uint8_t> cr{cr_data, cb.stride};
    __m128i lines[4];
    __m128i* const q = lines + 2;
    if constexpr (Direction == kVerticalEdges) {
        load_columns<4>(lines, cb.at(-2, 0), cr.at(-2, 0));
    } else {
#pragma GCC unroll 4
        for (int y = -2; y < 2; ++y) q[y] = load_halves<8>(cb.row(y), cr.row(y));
    }
    filter_chroma(q, chroma_limits(strengths, cb_thresholds, cr_thresholds), strengths[0] == kStrongFilter);
    if constexpr (Direction == kVerticalEdges) {
        store_columns<2>(q - 1, cb.at(-1, 0), cr.at(-1, 0));
    } else {
        store_halves<8>(cb.row(-1), cr.row(-1), q[-1]);
        store_halves<8>(cb.row(0), cr.row(0), q[0]);
    }
}

/// Both vertical edges of 4:2:0 chroma, four columns apart. Neither reads what the other writes, so one transposition
/// serves both; the columns between them are stored again unchanged.
[[gnu::flatten]] inline void filter_vertical_chroma_edges(Block<uint8_t> cb, uint8_t* cr_data,
                                                          const MacroblockStrengths& strengths,
                                                          const MacroblockThresholds& cb_thresholds,
                                                          const MacroblockThresholds& cr_thresholds) {
    const Block<uint8_t> cr{cr_data, cb.stride};
    __m128i columns[8];
    load_columns<8>(columns, cb.at(-2, 0), cr.at(-2, 0));
    filter_chroma(columns + 2, chroma_limits(strengths[0], cb_thresholds.outer, cr_thresholds.outer),
                  strengths[0][0] == kStrongFilter);
    filter_chroma(columns + 6, chroma_limits(strengths[2], cb_thresholds.inner, cr_thresholds.inner),
                  strengths[2][0] == kStrongFilter);
    store_columns<8>(columns, cb.at(-2, 0), cr.at(-2, 0));
}

}  // namespace x86
KVX_VARIANT_END

// The two chroma edges of a direction in a 4:2:0 macroblock read none of the samples that the other writes, so one
// 256-bit vector serves both: the outer edge in its lower half and the inner one in its upper half, each as the 128-bit
// forms hold it, by the same filters, and so with the same bytes. So do luma edges 0 and 8 where the edges between
// them are not filtered, as in a macroblock of 8x8 transforms, and the outer one takes the normal filter.
#if KVX_HAS_AVX2_FORMS
KVX_AVX2_BEGIN
namespace avx2 {

/// The limits of the lines of two edges.
struct EdgePairLimits {
    __m256i alpha;
    __m256i beta;
    __m256i strength;
    __m256i tc0;
};

using kvx::KVX_VARIANT_NAMESPACE::avx2::join;

inline EdgePairLimits join(const x86::LineLimits& outer, const x86::LineLimits& inner) {
    return {join(outer.alpha, inner.alpha), join(outer.beta, inner.beta), join(outer.strength, inner.strength),
            join(outer.tc0, inner.tc0)};
}

inline EdgePairLimits chroma_edge_limits(const MacroblockStrengths& strengths, const MacroblockThresholds& cb,
                                         const MacroblockThresholds& cr) {
    return join(x86::chroma_limits(strengths[0], cb.outer, cr.outer),
                x86::chroma_limits(strengths[2], cb.inner, cr.inner));
}

/// Where the outer edge takes the strong filter, its half comes from a second pass.
inline void filter_chroma_edges(__m256i* q, const EdgePairLimits& limits, bool outer_is_strong) {
    if (!outer_is_strong) return x86::filter_chroma(q, limits, false);
    __m256i strong[4] = {q[-2], q[-1], q[0], q[1]};
    x86::filter_chroma(strong + 2, limits, true);
    x86::filter_chroma(q, limits, false);
    constexpr int kLowerHalf = 0x0F;
    q[-1] = _mm256_blend_epi32(q[-1], strong[1], kLowerHalf);
    q[0] = _mm256_blend_epi32(q[0], strong[2], kLowerHalf);
}

/// Both edges of each direction, where the inner one doesn't take the strong filter.
template <EdgeDirection Direction>
[[gnu::flatten]] void filter_chroma_420_edges(const ChromaBlocks<uint8_t>& macroblock,
                                              const MacroblockStrengths& strengths, const MacroblockThresholds& cb,
                                              const MacroblockThresholds& cr) {
    const Block<uint8_t> cb_block = macroblock.plane(0), cr_block = macroblock.plane(1);
    const auto limits = chroma_edge_limits(strengths, cb, cr);
    const bool outer_is_strong = strengths[0][0] == kStrongFilter;
    if constexpr (Direction == kVerticalEdges) {
        __m128i columns[8];
        x86::load_columns<8>(columns, cb_block.at(-2, 0), cr_block.at(-2, 0));
        __m256i both[4];
        for (int x = 0; x < 4; ++x) both[x] = join(columns[x], columns[x + 4]);
        filter_chroma_edges(both + 2, limits, outer_is_strong);
        for (int x = 1; x < 3; ++x) {
            columns[x] = _mm256_castsi256_si128(both[x]);
            columns[x + 4] = _mm256_extracti128_si256(both[x], 1);
        }
        x86::store_columns<8>(columns, cb_block.at(-2, 0), cr_block.at(-2, 0));
    } else {
        __m256i lines[4];
        __m256i* const q = lines + 2;
        for (int y = -2; y < 2; ++y)
            q[y] = join(load_halves<8>(cb_block.row(y), cr_block.row(y)),
                        load_halves<8>(cb_block.row(y + 4), cr_block.row(y + 4)));
        filter_chroma_edges(q, limits, outer_is_strong);
        for (int y = -1; y < 1; ++y) {
            store_halves<8>(cb_block.row(y), cr_block.row(y), _mm256_castsi256_si128(q[y]));
            store_halves<8>(cb_block.row(y + 4), cr_block.row(y + 4), _mm256_extracti128_si256(q[y], 1));
        }
    }
}

/// x86::filter_luma_strong with both sides in one vector: p0 to p2 in the lower halves, and q0 to q2 in the upper.
inline void filter_luma_strong(__m128i* q, const x86::LineLimits& limits) {
    const auto [skipped, big_step] = x86::strong_masks(q, limits);
    // Each side in turn, as filter_side_strong reads them: beyond the edge, then from it.
    const __m256i in[6] = {join(q[1], q[-2]), join(q[0], q[-1]), join(q[-1], q[0]),
                           join(q[-2], q[1]), join(q[-3], q[2]), join(q[-4], q[3])};
    __m256i out[3];
    x86::filter_side_strong(out, in + 2, 1, join(skipped, skipped), join(big_step, big_step),
                            join(limits.beta, limits.beta));
    for (int i = 0; i < 3; ++i) {
        q[-1 - i] = _mm256_castsi256_si128(out[i]);
        q[i] = _mm256_extracti128_si256(out[i], 1);
    }
}

/// An edge of bS 4.
template <EdgeDirection Direction>
[[gnu::flatten]] void filter_strong_luma_edge(Block<uint8_t> edge, const EdgeStrengths& strengths,
                                              const EdgeThresholds& thresholds) {
    x86::filter_luma_edge_with<Direction, true, filter_luma_strong>(edge, strengths, thresholds);
}

/// Luma edges 0 and 2, where both are filtered, 1 and 3 are not, and 0 doesn't take the strong filter.
template <EdgeDirection Direction>
[[gnu::flatten]] void filter_even_luma_edges(Block<uint8_t> macroblock, const MacroblockStrengths& strengths,
                                             const MacroblockThresholds& thresholds) {
    const EdgePairLimits limits =
        join(x86::luma_limits(strengths[0], thresholds.outer), x86::luma_limits(strengths[2], thresholds.inner));
    if constexpr (Direction == kVerticalEdges) {
        // Columns -4 to 3 of sixteen rows in the lower halves, and 4 to 11 in the upper ones.
        __m256i columns[8];
        for (int y = 0; y < 8; ++y) {
            const __m128i upper = load16(macroblock.at(-4, y).data), lower = load16(macroblock.at(-4, y + 8).data);
            columns[y] = join(_mm_unpacklo_epi8(upper, lower), _mm_unpackhi_epi8(upper, lower));
        }
        x86::interleave<8, 3>(columns);
        x86::filter_luma_normal(columns + 4, limits);
        __m256i* const stored = columns + 2;
        x86::interleave<4, 2>(stored);
        __m128i outer[4], inner[4];
        for (int i = 0; i < 4; ++i) {
            outer[i] = _mm256_castsi256_si128(stored[i]);
            inner[i] = _mm256_extracti128_si256(stored[i], 1);
        }
        constexpr auto kRows = std::make_integer_sequence<int, 16>();
        x86::scatter_rows<4>(outer, macroblock.at(-2, 0), macroblock.at(-2, 8), kRows);
        x86::scatter_rows<4>(inner, macroblock.at(6, 0), macroblock.at(6, 8), kRows);
    } else {
        __m256i rows[6];
        __m256i* const q = rows + 3;
        for (int y = -3; y < 3; ++y) q[y] = join(load16(macroblock.row(y)), load16(macroblock.row(y + 8)));
        x86::filter_luma_normal(q, limits);
        for (int y = -2; y < 2; ++y) {
            store16(macroblock.row(y), _mm256_castsi256_si128(q[y]));
            store16(macroblock.row(y + 8), _mm256_extracti128_si256(q[y], 1));
        }
    }
}

}  // namespace avx2
KVX_AVX2_END
#endif
}  // namespace kvx::h264::dsp
