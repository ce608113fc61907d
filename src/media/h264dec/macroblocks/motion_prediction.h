// Prediction of motion vectors from the neighbouring partitions (8.4.1.1, 8.4.1.3).
#pragma once

#include <algorithm>

#include "media/h264dec/macroblocks/neighbourhood.h"
#include "primitives/video/median.h"

namespace kvx::h264 {

struct MotionCandidate {
    MotionVector mv;
    int ref_idx;

    MotionCandidate(BlockRef at, int list)
        : mv(at.mb.motion[list].mv[at.block]), ref_idx(at.mb.motion[list].ref_idx[at.block]) {}
    bool is_available() const { return ref_idx != kUnavailableReference; }
};

/// The partitions A (left), B (above) and C (above right, or else above left) of a partition.
struct MotionCandidates {
    MotionCandidate a, b, c;
};

/// 8.4.1.3.2, for the partition of `Width` blocks whose first block is `block`.
template <int Width>
[[gnu::always_inline]] inline MotionCandidates motion_candidates(const Macroblock& mb, const Neighbourhood& around,
                                                                 int list, int block) {
    const int x = block & 3, y = block >> 2, right = x + Width;
    const auto above_right = [&] {
        if (y == 0) return right < 4 ? BlockRef{*around.above, 12 + right} : BlockRef{*around.above_right, 12};
        const bool precedes = right < 4 && dsp::luma4x4_index(4 * right, 4 * y - 4) < dsp::luma4x4_index(4 * x, 4 * y);
        return precedes ? BlockRef{mb, block - 4 + Width} : BlockRef{kUnavailableMacroblock, 0};
    };
    MotionCandidate c(above_right(), list);
    if (!c.is_available()) c = {around.above_left_of(mb, block), list};
    return {{around.left_of(mb, block), list}, {around.above_of(mb, block), list}, c};
}

/// 8.4.1.3.1
inline MotionVector median_prediction(const MotionCandidates& candidates, int ref_idx) {
    const auto& [a, b, c] = candidates;
    const int matches = (a.ref_idx == ref_idx) + (b.ref_idx == ref_idx) + (c.ref_idx == ref_idx);
    if (matches == 1) return a.ref_idx == ref_idx ? a.mv : b.ref_idx == ref_idx ? b.mv : c.mv;
    if (!b.is_available() && !c.is_available()) return a.mv;
    return MotionVector::of(median_of_three(a.mv.x, b.mv.x, c.mv.x), median_of_three(a.mv.y, b.mv.y, c.mv.y));
}

/// mvpLX of a partition of `Width` x `Height` blocks, whose ref_idx already stands in `mb`.
template <int Width, int Height>
[[gnu::always_inline]] inline MotionVector predict_motion(const Macroblock& mb, const Neighbourhood& around, int list,
                                                          int block) {
    const MotionCandidates candidates = motion_candidates<Width>(mb, around, list, block);
    const int ref_idx = mb.motion[list].ref_idx[block];
    if constexpr (Width * Height == 8) {
        // Each half of a macroblock prefers the neighbour on its own side.
        const MotionCandidate preferred =
            Width == 4 ? (block == 0 ? candidates.b : candidates.a) : (block == 0 ? candidates.a : candidates.c);
        if (preferred.ref_idx == ref_idx) return preferred.mv;
    }
    return median_prediction(candidates, ref_idx);
}

/// The vector of a skipped macroblock in a P slice (8.4.1.1).
inline MotionVector predict_skipped_motion(const Macroblock& mb, const Neighbourhood& around) {
    const MotionCandidates candidates = motion_candidates<4>(mb, around, 0, 0);
    const auto holds_still = [](const MotionCandidate& side) {
        return !side.is_available() || (side.ref_idx == 0 && side.mv.is_zero());
    };
    if (holds_still(candidates.a) || holds_still(candidates.b)) return {};
    return median_prediction(candidates, 0);
}

}  // namespace kvx::h264
