/*
 * Derives both lists' motion for a direct macroblock with the help of the macroblock at the same
 * address in the first picture of list 1. The spatial way predicts one reference and vector per
 * list from the neighbours, then zeroes vectors where the co-located block barely moves. The
 * temporal way takes each area's reference and vector from the co-located block and scales the
 * vector. Only the temporal way can return nothing.
 */
#include "media/h264enc/macroblock_coding/direct_prediction.h"

#include "media/h264enc/macroblock/vector_prediction.h"

namespace kvx::h264::enc {
namespace {

/// mvCol and refIdxCol of 8.4.1.2.1, and the list that they come from.
struct Colocated {
    int list;
    int reference;
    MotionVector vector;
};

/// Calls `visit(part, colocated)` for each area that has a co-located block of its own. With direct_8x8_inference_flag
/// the macroblock's corner blocks stand for their quadrants.
template <typename Visit>
void for_each_colocated(const Motion& motion, bool direct_8x8_inference, Visit visit) {
    const auto colocated = [&](const Partition& block) {
        // List 0 goes first; a block that uses neither list falls through to list 1 and reports
        // kUnusedList.
        const int list = motion.uses(0, block) ? 0 : 1;
        return Colocated{list, motion.reference(list, block), motion.vector(list, block)};
    };
    for (const Partition& quadrant : kQuadrants) {
        // Quadrants start at 0 or 2, and 2 / 2 * 3 = 3: the one at (2, 0) reads block (3, 0).
        if (direct_8x8_inference)
            visit(quadrant, colocated({quadrant.x / 2 * 3, quadrant.y / 2 * 3, 1, 1}));
        else
            for_each_piece(quadrant, {1, 1}, [&](const Partition& block) { visit(block, colocated(block)); });
    }
}

// 8.4.1.2.2
Motion derive_spatial_direct_motion(const Motion& colocated, const Neighbours& neighbours, bool direct_8x8_inference) {
    Motion motion;
    for (int list = 0; list < 2; ++list) {
        // A whole macroblock's neighbours all lie outside it, so the half-filled motion is never
        // read.
        const VectorPredictor predictor(neighbours, motion, list, kWholeMacroblock);
        const int reference = predictor.least_reference();
        if (reference != kUnusedList) motion.set(list, reference, predictor.predict(reference));
    }
    // With no reference among the neighbours, both lists take index 0 and zero vectors, whatever
    // the co-located block does.
    if (!motion.uses(0, kWholeMacroblock) && !motion.uses(1, kWholeMacroblock)) {
        motion.set(0, 0, {});
        motion.set(1, 0, {});
        return motion;
    }
    for_each_colocated(colocated, direct_8x8_inference, [&](const Partition& part, const Colocated& block) {
        if (block.reference != 0 || !is_tiny(block.vector)) return;
        for (int list = 0; list < 2; ++list)
            if (motion.reference(list, part) == 0) motion.set(list, part, 0, {});
    });
    return motion;
}

// 8.4.1.2.3
std::optional<Motion> derive_temporal_direct_motion(const Motion& colocated, const ReferenceLists& lists,
                                                    bool direct_8x8_inference) {
    Motion motion;
    bool complete = true;
    for_each_colocated(colocated, direct_8x8_inference, [&](const Partition& part, const Colocated& block) {
        const int reference = block.reference == kUnusedList ? 0 : lists.map_colocated(block.list, block.reference);
        if (reference == kUnusedList) {
            // This leaves only the visitor: the walk goes on, but one unmapped area voids the
            // whole result.
            complete = false;
            return;
        }
        const MotionVector forward = scaled(block.vector, lists.direct_scale(reference));
        motion.set(0, part, reference, forward);
        // A co-located vector of 8 scaled to 4 gives list 1 the vector 4 - 8 = -4.
        motion.set(1, part, 0, forward - block.vector);
    });
    return complete ? std::optional(motion) : std::nullopt;
}

}  // namespace

std::optional<Motion> derive_direct_motion(DirectMode mode, const ReferenceLists& lists, const Neighbours& neighbours,
                                           int address, bool direct_8x8_inference) {
    const Motion& colocated = lists.picture(1, 0).macroblocks[address].motion;
    if (mode == kSpatialDirect) return derive_spatial_direct_motion(colocated, neighbours, direct_8x8_inference);
    return derive_temporal_direct_motion(colocated, lists, direct_8x8_inference);
}

}  // namespace kvx::h264::enc
