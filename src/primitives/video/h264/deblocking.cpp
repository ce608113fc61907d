/*
 * Smooths the samples on both sides of a macroblock's block edges in place, and gathers the
 * functions that do so in a table for each sample type. Control narrows from macroblock to
 * direction to edge; an edge then goes to a vector kernel where the variant and sample type have
 * one, or else line by line through the scalar filters. Strengths choose the filter and the
 * thresholds decide whether a line is touched. Since the output of one edge is input to the next,
 * edges must run in ascending order, vertical ones before horizontal ones.
 */
#include <algorithm>
#include <bit>
#include <cstdlib>

#include "primitives/video/h264/deblocking_x86.h"
#include "primitives/video/h264/families.h"
#include "primitives/video/h264/strong_filter.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace {

/// One side of a line of samples across an edge: [0] is p0 or q0, and higher indices lead away from the edge.
template <typename Sample>
struct Side {
    Sample* nearest;
    // Negative for the p side, so that the same index moves away from the edge on either side.
    ptrdiff_t step;

    Sample& operator[](int i) const { return nearest[i * step]; }
};

/// The thresholds of one line, scaled to the bit depth.
struct Limits {
    // A threshold of 0 leaves the line alone, because filter_line compares with >=.
    int alpha;
    int beta;
    int tc0;
};

/// 8.7.2.3
template <bool Luma, typename Sample>
inline void filter_normal(Side<Sample> p, Side<Sample> q, const Limits& limits, int bit_depth) {
    // Taken before the loop below rewrites p[1] and q[1]. With p all 60, q all 68 and tc0 1: (32 -
    // 8 + 4) >> 3 = 3, and two smooth sides raise tc to 3, so p0 becomes 63 and q0 65.
    const int delta = (4 * (q[0] - p[0]) + (p[1] - q[1]) + 4) >> 3;
    int tc = Luma ? limits.tc0 : limits.tc0 + 1;
    if constexpr (Luma) {
        const int mean = (p[0] + q[0] + 1) >> 1;
        for (const Side<Sample>& side : {p, q}) {
            if (std::abs(side[2] - side[0]) >= limits.beta) continue;
            // Needs no clip to the bit depth: the step leads towards the average of side[2] and
            // the mean, and can't pass it. In the example above p[1] goes from 60 to 61, its step
            // of 2 cut to 1.
            side[1] =
                static_cast<Sample>(side[1] + std::clamp((side[2] + mean - 2 * side[1]) >> 1, -limits.tc0, limits.tc0));
            ++tc;
        }
    }
    p[0] = clip_sample<Sample>(p[0] + std::clamp(delta, -tc, tc), bit_depth);
    q[0] = clip_sample<Sample>(q[0] - std::clamp(delta, -tc, tc), bit_depth);
}

/// 8.7.2.4 for the side `p`, given the unfiltered samples of the other side.
template <bool Luma, typename Sample>
inline void filter_strong(Side<Sample> p, int q0, int q1, const Limits& limits) {
    // The second test is stricter than filter_line's: an alpha of 40 admits the long filter only
    // for steps below 12. Chroma never takes this branch and so reads just two samples per side.
    if (Luma && std::abs(p[2] - p[0]) < limits.beta && std::abs(p[0] - q0) < (limits.alpha >> 2) + 2) {
        const auto smoothed = smooth_side<int>(p[3], p[2], p[1], p[0], q0, q1);
        for (int i = 0; i < 3; ++i) p[i] = static_cast<Sample>(smoothed[i]);
    } else {
        // A weighted mean of samples, which can't leave their range: p1 = p0 = 60 and q1 = 68 give
        // 250 >> 2 = 62.
        p[0] = static_cast<Sample>((2 * p[1] + p[0] + q1 + 2) >> 2);
    }
}

template <bool Luma, typename Sample>
inline void filter_line(Side<Sample> p, Side<Sample> q, int strength, const Limits& limits, int bit_depth) {
    // Copies, because the strong filter of q needs p0 and p1 as they were before the p side was
    // overwritten.
    const int p0 = p[0], p1 = p[1], q0 = q[0], q1 = q[1];
    if (std::abs(p0 - q0) >= limits.alpha || std::abs(p1 - p0) >= limits.beta || std::abs(q1 - q0) >= limits.beta)
        return;
    if (strength == kStrongFilter) {
        filter_strong<Luma>(p, q0, q1, limits);
        filter_strong<Luma>(q, p0, p1, limits);
    } else {
        filter_normal<Luma>(p, q, limits, bit_depth);
    }
}

/// Filters an edge of `Lines` lines; `edge` addresses q0 of the first.
template <typename Sample, bool Luma, EdgeDirection Direction, int Lines>
void filter_edge(Block<Sample> edge, EdgeStrengths strengths, const EdgeThresholds& thresholds, int bit_depth) {
    const ptrdiff_t across = Direction == kVerticalEdges ? 1 : edge.stride;
    const ptrdiff_t along = Direction == kVerticalEdges ? edge.stride : 1;
    const int shift = depth_of<Sample>(bit_depth) - 8;
    for (int line = 0; line < Lines; ++line) {
        const int strength = strengths[line / (Lines / 4)];
        if (strength == 0) continue;
        // tc0 has entries for strengths 0 to 3 only, so strength 4 must not index it; the strong
        // filter doesn't use the value.
        const int tc0 = strength < kStrongFilter ? thresholds.tc0[strength] : 0;
        // Ten-bit samples shift by 2, which turns an alpha of 40 into 160.
        const Limits limits{thresholds.alpha << shift, thresholds.beta << shift, tc0 << shift};
        Sample* const q0 = edge.data + line * along;
        filter_line<Luma, Sample>({q0 - across, -across}, {q0, across}, strength, limits, bit_depth);
    }
}

inline bool is_filtered(const EdgeStrengths& strengths) {
    // Tests the four strengths with one comparison.
    return std::bit_cast<uint32_t>(strengths) != 0;
}

// Edges are four samples apart in the plane's own samples, for luma and chroma alike.
template <EdgeDirection Direction, typename Blocks>
inline Blocks at_edge(const Blocks& macroblock, int edge) {
    return Direction == kVerticalEdges ? macroblock.at(4 * edge, 0) : macroblock.at(0, 4 * edge);
}

// The vector paths choose the filter by the first strength alone, which relies on strength 4
// filling all quarters of an edge or none.
template <typename Sample, EdgeDirection Direction, bool Avx2 = false>
inline void filter_luma_edge(Block<Sample> edge, const EdgeStrengths& strengths, const EdgeThresholds& thresholds,
                             int bit_depth) {
    if (!is_filtered(strengths)) return;
    if constexpr (!kUses<Variant::kSse3, Sample>) {
        filter_edge<Sample, true, Direction, 16>(edge, strengths, thresholds, bit_depth);
#if KVX_HAS_AVX2_FORMS
    } else if (Avx2 && strengths[0] == kStrongFilter) {
        avx2::filter_strong_luma_edge<Direction>(edge, strengths, thresholds);
#endif
    } else if (strengths[0] == kStrongFilter) {
        x86::filter_luma_edge<Direction, true>(edge, strengths, thresholds);
    } else {
        x86::filter_luma_edge<Direction, false>(edge, strengths, thresholds);
    }
}

/// `Avx2` takes the AVX2 forms, which the processor must have.
template <typename Sample, EdgeDirection Direction, bool Avx2 = false>
[[gnu::always_inline]] inline void filter_luma(Block<Sample> macroblock, const MacroblockStrengths& strengths,
                                               const MacroblockThresholds& thresholds, int bit_depth) {
#if KVX_HAS_AVX2_FORMS
    if constexpr (Avx2) {
        // Edges 0 and 2 lie eight samples apart and the normal filter reads three on each side, so
        // neither depends on the other's result.
        if (is_filtered(strengths[0]) && strengths[0][0] != kStrongFilter && is_filtered(strengths[2]) &&
            !is_filtered(strengths[1]) && !is_filtered(strengths[3]))
            return avx2::filter_even_luma_edges<Direction>(macroblock, strengths, thresholds);
    }
#endif
    filter_luma_edge<Sample, Direction, Avx2>(macroblock, strengths[0], thresholds.outer, bit_depth);
    if constexpr (kUses<Variant::kSse3, Sample> && Direction == kVerticalEdges) {
        // When at most edge 2 is left to filter, the loop below handles it alone.
        if (is_filtered(strengths[1]) || is_filtered(strengths[3]))
            return x86::filter_inner_vertical_luma_edges(macroblock, strengths, thresholds.inner);
    }
#pragma GCC unroll 3
    // Ascending order matters: edge 1 reads samples 1 to 3, of which edge 0 may have changed 1 and
    // 2.
    for (int edge = 1; edge < 4; ++edge)
        filter_luma_edge<Sample, Direction>(at_edge<Direction>(macroblock, edge), strengths[edge], thresholds.inner,
                                            bit_depth);
}

template <typename Sample>
void filter_mixed_luma(Block<Sample> rows, EdgeStrengths strengths, const EdgeThresholds& thresholds, int bit_depth) {
    if constexpr (kUses<Variant::kSse3, Sample>) {
        // Here strengths may mix 4 with lower ones. Strengths of 4, 4, 3, 3 count 2 and fall
        // through to the scalar filter, which decides line by line.
        const auto strong_quarters = std::ranges::count(strengths, kStrongFilter);
        if (strong_quarters == 4) return x86::filter_mixed_luma_edge<true>(rows, strengths, thresholds);
        if (strong_quarters == 0 && is_filtered(strengths))
            return x86::filter_mixed_luma_edge<false>(rows, strengths, thresholds);
    }
    filter_edge<Sample, true, kVerticalEdges, 8>(rows, strengths, thresholds, bit_depth);
}

/// `Avx2` takes the AVX2 forms, which the processor must have.
template <typename Sample, int Height, EdgeDirection Direction, bool Avx2 = false>
[[gnu::always_inline]] inline void filter_chroma(const ChromaBlocks<Sample>& macroblock,
                                                 const MacroblockStrengths& strengths, const MacroblockThresholds& cb,
                                                 const MacroblockThresholds& cr, int bit_depth) {
    // Chroma is 8 samples wide, hence two vertical edges; 4:2:2 has four horizontal ones.
    constexpr int kEdges = Direction == kVerticalEdges ? 2 : Height / 4;
    constexpr int kLines = Direction == kVerticalEdges ? Height : 8;
#if KVX_HAS_AVX2_FORMS
    if constexpr (Avx2 && Height == 8) {
        if (is_filtered(strengths[0]) && is_filtered(strengths[2]) && strengths[2][0] != kStrongFilter)
            return avx2::filter_chroma_420_edges<Direction>(macroblock, strengths, cb, cr);
    }
#endif
    if constexpr (kUses<Variant::kSse3, Sample> && Direction == kVerticalEdges && kLines == 8) {
        if (is_filtered(strengths[0]) && is_filtered(strengths[2]))
            return x86::filter_vertical_chroma_edges(macroblock.plane(0), macroblock.cr, strengths, cb, cr);
    }
#pragma GCC unroll 4
    for (int index = 0; index < kEdges; ++index) {
        // Two edges take strengths 0 and 2, four edges take 0 to 3.
        const EdgeStrengths& edge_strengths = strengths[index * (4 / kEdges)];
        if (!is_filtered(edge_strengths)) continue;
        const auto edge = at_edge<Direction>(macroblock, index);
        const EdgeThresholds& for_cb = index == 0 ? cb.outer : cb.inner;
        const EdgeThresholds& for_cr = index == 0 ? cr.outer : cr.inner;
        // The vertical edges of 4:2:2 have 16 lines and go to the scalar filter, four lines per
        // strength.
        if constexpr (kUses<Variant::kSse3, Sample> && kLines == 8) {
            x86::filter_chroma_edge<Direction>(edge.plane(0), edge.cr, edge_strengths, for_cb, for_cr);
        } else {
            filter_edge<Sample, false, Direction, kLines>(edge.plane(0), edge_strengths, for_cb, bit_depth);
            filter_edge<Sample, false, Direction, kLines>(edge.plane(1), edge_strengths, for_cr, bit_depth);
        }
    }
}

template <typename Sample, bool Avx2 = false>
void filter_macroblock(Block<Sample> luma, const ChromaBlocks<Sample>& chroma, const MacroblockFiltering& filtering,
                       int luma_bit_depth, int chroma_bit_depth) {
    const auto filter_direction = [&]<EdgeDirection Direction>() {
        // Returns before the thresholds of an unused direction are read, as they may not have been
        // filled in.
        if (!(filtering.directions >> Direction & 1)) return;
        filter_luma<Sample, Direction, Avx2>(luma, filtering.strengths[Direction], filtering.luma[Direction],
                                             luma_bit_depth);
        filter_chroma<Sample, 8, Direction, Avx2>(chroma, filtering.strengths[Direction], filtering.cb[Direction],
                                                  filtering.cr[Direction], chroma_bit_depth);
    };
    // The horizontal edges must read samples that the vertical edges have already changed. Luma
    // and chroma share no samples, so finishing both planes per direction keeps the order within
    // each.
    filter_direction.template operator()<kVerticalEdges>();
    filter_direction.template operator()<kHorizontalEdges>();
}

}  // namespace

// The entries are the forms without AVX2, by the templates' default argument;
// use_side_by_side_forms replaces some of them.
template <typename Sample>
DeblockingKernels<Sample> deblocking_kernels() {
    return {
        .luma = {filter_luma<Sample, kVerticalEdges>, filter_luma<Sample, kHorizontalEdges>},
        .chroma = {{filter_chroma<Sample, 8, kVerticalEdges>, filter_chroma<Sample, 8, kHorizontalEdges>},
                   {filter_chroma<Sample, 16, kVerticalEdges>, filter_chroma<Sample, 16, kHorizontalEdges>}},
        .luma_mixed = filter_mixed_luma<Sample>,
        .chroma_mixed = {filter_edge<Sample, false, kVerticalEdges, 4>, filter_edge<Sample, false, kVerticalEdges, 8>},
        .macroblock = filter_macroblock<Sample>,
    };
}
template DeblockingKernels<uint8_t> deblocking_kernels();
template DeblockingKernels<uint16_t> deblocking_kernels();

#if KVX_HAS_AVX2_FORMS
// Call it only where the processor has AVX2. Entries for 4:2:2 chroma and mixed edges stay as they
// were.
void use_side_by_side_forms(DeblockingKernels<uint8_t>& table) {
    table.luma[kVerticalEdges] = filter_luma<uint8_t, kVerticalEdges, true>;
    table.luma[kHorizontalEdges] = filter_luma<uint8_t, kHorizontalEdges, true>;
    table.chroma[kChroma420][kVerticalEdges] = filter_chroma<uint8_t, 8, kVerticalEdges, true>;
    table.chroma[kChroma420][kHorizontalEdges] = filter_chroma<uint8_t, 8, kHorizontalEdges, true>;
    // Needs its own replacement, since it calls the filters directly and not through the table.
    table.macroblock = filter_macroblock<uint8_t, true>;
}
#endif

KVX_VARIANT_END
}  // namespace kvx::h264::dsp
