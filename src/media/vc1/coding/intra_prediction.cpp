/*
 * Predicts the DC and the edge levels of an intra block from its left or upper neighbour, and
 * chooses the scan by that direction. `remember` has to store a block's levels before a later
 * block predicts from them. Edges are kept for two macroblock rows, used in turn, as no prediction
 * reaches beyond the row above.
 */
#include "media/vc1/coding/intra_prediction.h"

#include <cstdlib>

#include "media/vc1/syntax/scans.h"

namespace kvx::vc1 {
namespace {

/// A level that was quantised with the step `from`, for the step `to`.
int rescale(int level, int from, int to) {
    if (from == to) return level;
    // Multiplies by a rounded reciprocal with 18 fractional bits. Level 10 from step 4 to step 8
    // gives a `dqscale` of 32768 and a result of 5.
    const int64_t dqscale = ((1 << 18) + to / 2) / to;
    return static_cast<int>((level * from * dqscale + (1 << 17)) >> 18);
}

}  // namespace

std::array<const uint8_t*, 4> inter_scans(const Sequence& sequence, const PictureHeader& header) {
    if (header.fcm != FrameCoding::kProgressive)
        return {kInterlaced8x8Scan, kInterlaced8x4Scan, kInterlaced4x8Scan, kInterlaced4x4Scan};
    if (sequence.advanced()) return {kInter8x8Scan, kAdvanced8x4Scan, kAdvanced4x8Scan, kInter4x4Scan};
    return {kInter8x8Scan, kMain8x4Scan, kMain4x8Scan, kInter4x4Scan};
}

// Mid-grey enters by one way only: as 128 added to the samples, with a DC of 0 for a missing
// neighbour, or as that neighbour's DC, with nothing added.
IntraPrediction::IntraPrediction(const Sequence& sequence, const PictureHeader& header, const MacroblockGrid& grid)
    : header_(header),
      grid_(grid),
      grey_competes_(!sequence.advanced() && header.is_intra()),
      sample_offset_(grey_competes_ && header.overlap == Overlap::kNone ? 0 : 128),
      edges_(2 * grid.width * kBlockCount) {}

/// `dx` and `dy` are 0 or -1, and count blocks.
inline IntraPrediction::Neighbour IntraPrediction::neighbour(int block, int dx, int dy) const {
    if (block < 4) {
        // For block 0 and `dx` -1 the column is -1, which gives block 1 of the macroblock to the
        // left. Chroma blocks skip this, as their neighbours are always in another macroblock.
        const int column = (block & 1) + dx, row = (block >> 1) + dy;
        block = (column & 1) + 2 * (row & 1);
        dx = column >> 1;
        dy = row >> 1;
    }
    // The parity of the row selects the half of `edges_`, so a row overwrites the one two above
    // it. The slot means nothing where the macroblock is null.
    return {grid_.neighbour(dx, dy), block, (((grid_.y + dy) & 1) * grid_.width + grid_.x + dx) * kBlockCount + block};
}

IntraPredictor IntraPrediction::predict(int block) const {
    const int step = grid_.current().double_quantiser, dc_step = dc_step_size(step >> 1);
    const auto dc_of = [&](const Neighbour& other) {
        if (!other.is_intra()) return sample_offset_ ? 0 : (1024 + dc_step / 2) / dc_step;
        return rescale(edges_[other.slot].row[0], dc_step_size(other.macroblock->double_quantiser >> 1), dc_step);
    };
    const Neighbour left = neighbour(block, -1, 0), above = neighbour(block, 0, -1);

    // Where mid-grey stands in for missing neighbours, it competes like any other. Else the corner isn't needed.
    bool from_above = above.is_intra();
    IntraPredictor predictor;
    if (grey_competes_ || (left.is_intra() && from_above)) {
        const int left_dc = dc_of(left), above_dc = dc_of(above), corner_dc = dc_of(neighbour(block, -1, -1));
        // The corner tells where the picture changes less. With corner 50, left 52 and above 90
        // the differences are 2 and 40, so the DC comes from above. A tie goes to the left.
        from_above = std::abs(corner_dc - left_dc) < std::abs(corner_dc - above_dc);
        predictor.dc = from_above ? above_dc : left_dc;
    } else {
        predictor.dc = dc_of(from_above ? above : left);
    }
    const Neighbour& source = from_above ? above : left;
    // Without an intra source there is a DC but no AC levels, and `source` stays `kNone`.
    if (!source.is_intra()) return predictor;

    predictor.source = from_above ? IntraPredictor::Source::kAbove : IntraPredictor::Source::kLeft;
    std::copy_n(from_above ? edges_[source.slot].row : edges_[source.slot].column, 8, predictor.ac.begin());
    // AC levels are rescaled by the double quantisers less one: from 8 to 4, level 6 becomes 6 * 7
    // / 3 = 14. Equal quantisers leave them untouched.
    if (const int source_step = source.macroblock->double_quantiser; source_step != step)
        for (int16_t& level : predictor.ac) level = static_cast<int16_t>(rescale(level, source_step - 1, step - 1));
    return predictor;
}

const uint8_t* IntraPrediction::scan(const IntraPredictor& predictor, bool acpred) const {
    if (header_.fcm == FrameCoding::kInterlacedFrame) {
        if (!acpred || predictor.source == IntraPredictor::Source::kNone) return kInterlaced8x8Scan;
    } else if (!header_.is_intra()) {
        return header_.is_field() ? kInterlaced8x8Scan : kInter8x8Scan;
    }
    if (!acpred) return kIntraNormalScan;
    return predictor.source == IntraPredictor::Source::kAbove ? kIntraHorizontalScan : kIntraVerticalScan;
}

void IntraPrediction::remember(int block, const int16_t* levels) {
    // The block below will want the row and the one to the right the column. Both begin with the
    // DC, which `predict` reads from the row.
    BlockEdges& edges = edges_[neighbour(block, 0, 0).slot];
    std::copy_n(levels, 8, edges.row);
    for (int i = 0; i < 8; ++i) edges.column[i] = levels[8 * i];
}

bool IntraPrediction::has_intra_neighbour() const {
    for (int block = 0; block < kBlockCount; ++block)
        if (grid_.current().is_intra(block) &&
            (neighbour(block, -1, 0).is_intra() || neighbour(block, 0, -1).is_intra()))
            return true;
    return false;
}

bool IntraPrediction::predict_coded(int block) const {
    const auto is_coded = [&](int dx, int dy) {
        const Neighbour other = neighbour(block, dx, dy);
        return other.macroblock && other.macroblock->is_coded(other.block);
    };
    // If corner and above agree, the flag is taken from the left, else from above. A missing
    // macroblock counts as not coded.
    return is_coded(-1, -1) == is_coded(0, -1) ? is_coded(-1, 0) : is_coded(0, -1);
}

}  // namespace kvx::vc1
