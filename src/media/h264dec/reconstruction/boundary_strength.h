// The boundary strength bS of the edges between luma blocks (8.7.2.1).
#pragma once

#include <bit>

#include "media/h264dec/macroblocks/macroblock_types.h"
#include "primitives/video/h264/deblocking.h"
#include "primitives/video/h264/vector_distances.h"

namespace kvx::h264 {

/// Works on the four quarters of an edge at once, as sets of four bits.
template <dsp::EdgeDirection Direction>
class BoundaryStrength {
public:
    /// The edge between `q` and its neighbour `p` to the left or above. A left neighbour is of the same kind as `q`.
    static dsp::EdgeStrengths of_outer_edge(const Macroblock& p, const Macroblock& q) {
        if (p.is_intra() || q.is_intra()) return uniform(kVertical || !(p.field || q.field) ? dsp::kStrongFilter : 3);
        const unsigned coded = line_of(p.coded_blocks, 3) | line_of(q.coded_blocks, 0);
        if (coded == kAll || p.field != q.field) return combine(coded, kAll);
        return combine(coded, moving_quarters(p, 3, q, 0));
    }

    /// Sets the edges 1 to 3, or with `even_edges_only` edge 2 alone. Returns their strengths ORed as words, which is 0
    /// where none is filtered: reading the edges back as words before their stores have retired would wait for them.
    [[gnu::always_inline]] static uint32_t of_inner_edges(const Macroblock& mb, dsp::MacroblockStrengths& strengths,
                                                          bool even_edges_only) {
        uint32_t filtered = 0;
        for (int edge = 1; edge < 4; ++edge) {
            if (even_edges_only && edge != 2) continue;
            const dsp::EdgeStrengths edge_strengths =
                mb.is_intra()
                    ? uniform(3)
                    : of_inner_edge(mb, edge, line_of(mb.coded_blocks, edge - 1) | line_of(mb.coded_blocks, edge));
            strengths[edge] = edge_strengths;
            filtered |= std::bit_cast<uint32_t>(edge_strengths);
        }
        return filtered;
    }

private:
    static constexpr bool kVertical = Direction == dsp::kVerticalEdges;
    static constexpr unsigned kAll = 15;
    static constexpr Partitioning kCutAlongEdges = kVertical ? Partitioning::kSideBySide : Partitioning::kStacked;
    static constexpr Partitioning kCutAcrossEdges = kVertical ? Partitioning::kStacked : Partitioning::kSideBySide;

    /// Block `quarter` of the column or row of blocks `line`.
    static constexpr int block_at(int line, int quarter) { return kVertical ? line + 4 * quarter : quarter + 4 * line; }

    /// The bits of a column or row of blocks.
    static unsigned line_of(unsigned blocks, int line) {
        if constexpr (kVertical) return (blocks >> line & 0x1111) * 0x1248 >> 12 & kAll;
        return blocks >> 4 * line & kAll;
    }

    static constexpr dsp::EdgeStrengths uniform(uint8_t strength) { return {strength, strength, strength, strength}; }

    static dsp::EdgeStrengths of_inner_edge(const Macroblock& mb, int edge, unsigned coded) {
        const bool is_cut = has_cut(edge == 2 ? mb.partitioning : mb.any_sub_partitioning, kCutAlongEdges);
        return combine(coded, is_cut && coded != kAll ? moving_quarters(mb, edge - 1, mb, edge) : 0);
    }

    /// 2 where a block has coefficients, else 1 where the motion differs.
    static dsp::EdgeStrengths combine(unsigned coded, unsigned moving) {
        const auto bit_per_byte = [](unsigned bits) { return bits * 0x204081 & 0x01010101; };
        return std::bit_cast<dsp::EdgeStrengths>(bit_per_byte(coded) + bit_per_byte(coded | moving));
    }

    /// Compares no more blocks than the partitions along the edge make necessary. Where no partition is cut across the
    /// edge, as between most macroblocks, one pair of blocks stands for all four quarters.
    [[gnu::always_inline]] static unsigned moving_quarters(const Macroblock& p, int p_line, const Macroblock& q,
                                                           int q_line) {
        if (!has_cut(p.partitioning | q.partitioning, kCutAcrossEdges))
            return motion_differs(p, block_at(p_line, 0), q, block_at(q_line, 0)) * kAll;
        return moving_cut_quarters(p, p_line, q, q_line);
    }

    [[gnu::noinline]] static unsigned moving_cut_quarters(const Macroblock& p, int p_line, const Macroblock& q,
                                                          int q_line) {
        const auto differs = [&](int quarter) -> unsigned {
            return motion_differs(p, block_at(p_line, quarter), q, block_at(q_line, quarter));
        };
        if (!has_cut(p.any_sub_partitioning | q.any_sub_partitioning, kCutAcrossEdges))
            return differs(0) * 3 | differs(2) * 12;
        return differs(0) | differs(1) << 1 | differs(2) << 2 | differs(3) << 3;
    }

    /// Whether the blocks use other pictures, or vectors a whole frame sample apart. Which list a prediction came
    /// through doesn't matter, so the lists are compared both straight and crossed. A list that a block doesn't use
    /// has no picture and zero vectors, which compare alike with those of another such list.
    static bool motion_differs(const Macroblock& p, int p_block, const Macroblock& q, int q_block) {
        const dsp::FarVectors far =
            dsp::far_vectors(p.motion[0].mv[p_block].packed(), p.motion[1].mv[p_block].packed(),
                             q.motion[0].mv[q_block].packed(), q.motion[1].mv[q_block].packed(), q.field);
        const auto pictures_of = [](const Macroblock& mb, int block) {
            return std::bit_cast<uint16_t>(mb.pictures[quadrant_of(block)]);
        };
        const unsigned p_pictures = pictures_of(p, p_block), q_pictures = pictures_of(q, q_block);
        const unsigned q_crossed = (q_pictures >> 8 | q_pictures << 8) & 0xFFFF;
        const bool alike_straight = (p_pictures == q_pictures) & !far.straight;
        const bool alike_crossed = (p_pictures == q_crossed) & !far.crossed;
        return !(alike_straight | alike_crossed);
    }
};

/// The half of the left edge of `q` that faces `p`, macroblock `p_half` of a pair of the other kind. `q` is macroblock
/// `q_half` of its own pair. Each strength covers two of the rows that face `p`.
inline dsp::EdgeStrengths strengths_of_mixed_edge(const Macroblock& p, int p_half, const Macroblock& q, int q_half) {
    dsp::EdgeStrengths strengths;
    for (int i = 0; i < 4; ++i) {
        const int p_row = q.field ? i : 2 * q_half + i / 2;
        const int q_row = q.field ? 2 * p_half + i / 2 : i;
        const bool coded = (p.coded_blocks >> (4 * p_row + 3) | q.coded_blocks >> 4 * q_row) & 1;
        strengths[i] = p.is_intra() || q.is_intra() ? dsp::kStrongFilter : coded ? 2 : 1;
    }
    return strengths;
}

}  // namespace kvx::h264
