/*
 * Infers the motion of direct and skipped macroblocks in B slices, and records the motion that
 * later pictures need for this. The spatial mode takes indices and vectors from the neighbours and
 * uses the colocated blocks to decide which vectors become zero; the temporal mode scales the
 * colocated vectors. Both find those blocks through Colocated, which waits until the other picture
 * has got far enough. store_colocated_motion writes the records that Colocated reads, so the
 * layout of 4 or 16 blocks per macroblock must agree between the two.
 */
#include "media/h264dec/macroblock_layer/direct_prediction.h"

#include <cstdlib>

#include "media/h264dec/macroblocks/macroblock_types.h"
#include "media/h264dec/macroblocks/motion_prediction.h"

namespace kvx::h264 {
namespace {

// Stands for the colocated block when the reference keeps no motion. Its negative index makes
// temporal prediction use index 0 with a zero vector, and in spatial prediction it doesn't count
// as still.
constexpr ColocatedBlock kIntraBlock = {{}, kUnusedList, 0, false, false};

/// The outermost block of each quadrant.
constexpr std::array<int, 4> kCorners = {0, 3, 12, 15};

// Both lists are compared whether used or not, so unused entries must hold equal values for blocks
// to match.
bool same_motion(const Macroblock& mb, int a, int b) {
    const auto same_in = [&](const ListMotion& list) {
        return list.mv[a] == list.mv[b] && list.ref_idx[a] == list.ref_idx[b];
    };
    return same_in(mb.motion[0]) && same_in(mb.motion[1]);
}

/// The fewest cuts that separate the different motions in a square whose quarters start `step` blocks apart.
Partitioning coarsest_partitioning(const Macroblock& mb, int first, int step) {
    // With first 0 and step 2 these are blocks 0, 2, 8 and 10, the first of each quadrant; with
    // step 1 they are 0, 1, 4 and 5, the blocks of one quadrant.
    const int right = first + step, below = first + 4 * step, diagonal = below + step;
    const bool rows_uniform = same_motion(mb, first, right) && same_motion(mb, below, diagonal);
    const bool columns_uniform = same_motion(mb, first, below) && same_motion(mb, right, diagonal);
    // The two answers combine as flags. If the upper pair shares one motion and the lower pair
    // another, the rows are uniform and the columns aren't, which leaves kStacked.
    return (rows_uniform ? Partitioning::kWhole : Partitioning::kSideBySide) |
           (columns_uniform ? Partitioning::kWhole : Partitioning::kStacked);
}

void merge_partitions(Macroblock& mb) {
    // Comparing one block per quadrant is valid just when no quadrant is divided within itself.
    mb.partitioning =
        mb.any_sub_partitioning == Partitioning::kWhole ? coarsest_partitioning(mb, 0, 2) : Partitioning::kQuartered;
}

void store_motion_of(const Macroblock& mb, bool corners_only, ColocatedBlock* blocks) {
    const auto describe = [&](int block) {
        // List 1 counts when list 0 is unused. If both are unused, the negative index is stored
        // and marks the block as intra.
        const int list = mb.motion[0].ref_idx[block] < 0;
        const MotionVector mv = mb.motion[list].mv[block];
        const int8_t ref_idx = mb.motion[list].ref_idx[block];
        // Index 0 and a vector within one unit of zero in both directions: (1, -1) is still, (2,
        // 0) isn't. This is worked out once here, rather than by each block that refers to it
        // later.
        const bool still = (ref_idx == 0) & (std::abs(mv.x) <= 1) & (std::abs(mv.y) <= 1);
        return ColocatedBlock{mv, ref_idx, mb.pictures[quadrant_of(block)][list], mb.field, still};
    };
    if (mb.partitioning == Partitioning::kWhole) {
        const ColocatedBlock whole = describe(0);
        std::fill_n(blocks, 4, whole);
        if (!corners_only) std::fill_n(blocks + 4, 12, whole);
    } else if (corners_only) {
        // The corners are packed in quadrant order, so blocks 0, 3, 12 and 15 go to entries 0 to
        // 3.
        for (int quadrant = 0; quadrant < 4; ++quadrant) blocks[quadrant] = describe(kCorners[quadrant]);
    } else {
        for (int block = 0; block < 16; ++block) blocks[block] = describe(block);
    }
}

}  // namespace

/// The blocks of the first picture of list 1 that lie where the current macroblock does (8.4.1.2.1).
class DirectPredictor::Colocated {
public:
    Colocated(const ActiveReferences& references, Structure picture_structure, MacroblockPosition at) {
        const ActiveReference& reference = references.lists[1][0];
        const Frame& frame = *reference.frame;
        // halves_ stays null, which operator[] answers with kIntraBlock.
        if (!frame.keeps_motion()) return;
        corners_only_ = frame.layout().corner_motion;
        if (frame.layout().interlaced) {
            locate_among_fields(references, picture_structure, at);
        } else {
            // Progress counts luma lines, 16 to a macroblock row. For row 2 this waits for 33, one
            // line into the row. Without the wait, another thread might still be writing the
            // motion read below.
            frame.progress.wait(Structure::kFrame, 16 * at.y + 1);
            halves_[0] = frame.motion(at.x, at.y);
            halves_[1] = halves_[0] + (corners_only_ ? 2 : 12);
            row_step_ = 4;
        }
    }

    /// For a block of the current macroblock; with 8x8 inference, a corner block.
    const ColocatedBlock& operator[](int block) const {
        // In the progressive case the arithmetic below gives back the block asked for: block 10
        // has x = 2 and y = 2, and 12 + 2 - 4 is 10. The second half is addressed backwards from
        // its last row, so that with a row step of 0 block 12 lands on the first entry of its
        // half.
        if (!halves_[0]) return kIntraBlock;
        const int x = block & 3, y = block >> 2;
        if (corners_only_) return halves_[y >> 1][x >> 1];
        return y < 2 ? halves_[0][x + y * row_step_] : halves_[1][x - (3 - y) * row_step_];
    }

private:
    // Offsets here count in full records of 16 blocks. row_step_ stays 0, so each half offers a
    // single row of blocks, which is enough for the corner blocks asked for under 8x8 inference.
    void locate_among_fields(const ActiveReferences& references, Structure picture_structure, MacroblockPosition at) {
        const ActiveReference& reference = references.lists[1][0];
        const Frame& frame = *reference.frame;
        // The upper row of the macroblock pair. Row 5 of a frame lies in the pair at row 4, while
        // row 5 of a field picture corresponds to the pair at row 10.
        const int top_row = picture_structure == Structure::kFrame ? at.y & ~1 : 2 * at.y;
        const bool from_field = references.structure != Structure::kFrame;

        int parity = parity_of(frame.coded_as_fields() ? reference.structure : references.structure);
        // A frame macroblock uses the field closer in picture order, and the bottom one on a tie.
        // With fields at 8 and 9 and the current picture at 4, the distances are 4 and 5, so the
        // top field is taken. The 64-bit difference can't overflow.
        if (!from_field) {
            const auto distance = [&](int field) {
                return std::abs(int64_t{reference.order.of_field[field]} -
                                references.current_order.of(Structure::kFrame));
            };
            parity = distance(0) < distance(1) ? 0 : 1;
        }
        // This equals 16 * (top_row + 1) + 1, a line into the lower row of the pair, because
        // either row may be read below.
        frame.progress.wait(field_of_parity(parity), 16 * top_row + 17);

        // A field macroblock pair stores the top field's macroblock in the upper row and the
        // bottom field's in the lower.
        const ColocatedBlock* const field_mb = frame.motion(at.x, top_row + parity);
        if (field_mb->field && from_field) {
            halves_ = {field_mb, field_mb + 12};
        } else if (field_mb->field) {
            // A field macroblock covers two frame macroblocks.
            const ColocatedBlock* const half = field_mb + 8 * (at.y & 1);
            halves_ = {half, half + 4};
        } else if (from_field) {
            // A field macroblock spans both frame macroblocks of the pair: its upper half takes
            // the first row of the upper one, its lower half the third row of the lower one.
            halves_ = {frame.motion(at.x, top_row), frame.motion(at.x, top_row + 1) + 8};
        } else {
            halves_ = {frame.motion(at.x, at.y), frame.motion(at.x, at.y) + 12};
        }
    }

    /// The rows of blocks that serve the top and the bottom row of the current macroblock.
    std::array<const ColocatedBlock*, 2> halves_{};
    // 4 in progressive frames, where each row of blocks has its own colocated row; 0 where one row
    // serves a whole half.
    int row_step_ = 0;
    bool corners_only_ = false;
};

void DirectPredictor::predict(Macroblock& mb, const Neighbourhood& around, const ActiveReferences& references,
                              MacroblockPosition at, unsigned quadrants) const {
    if (spatial_) {
        predict_spatially(mb, around, references, at, quadrants);
    } else {
        predict_temporally(mb, references, at, quadrants);
    }
}

/// Calls `visit.operator()<Size>(first block, colocated block)` for each square of `Size` blocks that has motion of
/// its own, and then records how the quadrants and the macroblock are partitioned.
template <typename Visit>
void DirectPredictor::for_each_inferred_block(Macroblock& mb, unsigned quadrants, Visit visit) const {
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        if (!(quadrants >> quadrant & 1)) continue;
        const int first = first_block_of(quadrant);
        mb.direct_blocks |= blocks_of(quadrant);
        mb.sub_partitioning[quadrant] = Partitioning::kWhole;
        if (infers_8x8_) {
            // The outer corner speaks for the whole quadrant: quadrant 1 starts at block 2 but
            // takes its motion from colocated block 3.
            visit.template operator()<2>(first, kCorners[quadrant]);
            continue;
        }
        for (const int offset : {0, 1, 4, 5}) visit.template operator()<1>(first + offset, first + offset);
        mb.sub_partitioning[quadrant] = coarsest_partitioning(mb, first, 1);
        mb.any_sub_partitioning = mb.any_sub_partitioning | mb.sub_partitioning[quadrant];
    }
    // With fewer quadrants the others are still to be parsed, and the macroblock stays quartered
    // as its type says.
    if (quadrants == kAllQuadrants) merge_partitions(mb);
}

// 8.4.1.2.2
void DirectPredictor::predict_spatially(Macroblock& mb, const Neighbourhood& around, const ActiveReferences& references,
                                        MacroblockPosition at, unsigned quadrants) const {
    std::array<int8_t, 2> ref_idx;
    std::array<MotionVector, 2> mv{};
    for (int list = 0; list < 2; ++list) {
        // The candidates are those of the whole macroblock even if a single quadrant is inferred,
        // so all direct quadrants share the same indices and vectors.
        const MotionCandidates candidates = motion_candidates<4>(mb, around, list, 0);
        // As unsigned numbers, the negative values lose to every index.
        const auto smallest = static_cast<int>(
            std::min<unsigned>(std::min<unsigned>(candidates.a.ref_idx, candidates.b.ref_idx), candidates.c.ref_idx));
        // Indices -1, 2 and 0 give 0. If all three are negative, the result is raised to
        // kUnusedList, whatever kind of absence they stood for.
        ref_idx[list] = static_cast<int8_t>(std::max<int>(smallest, kUnusedList));
        if (smallest >= 0) mv[list] = median_prediction(candidates, smallest);
    }
    // With no usable neighbour, both lists predict from index 0, and the vectors keep their
    // initial zero.
    if (ref_idx[0] < 0 && ref_idx[1] < 0) ref_idx = {0, 0};

    const auto assign = [&]<int Size>(int first, bool still) {
        for (int list = 0; list < 2; ++list) {
            fill_blocks<Size, Size>(mb.motion[list].ref_idx, first, ref_idx[list]);
            fill_blocks<Size, Size>(mb.motion[list].mv, first, still && ref_idx[list] == 0 ? MotionVector{} : mv[list]);
        }
    };
    const auto assign_whole = [&](bool still) {
        assign.operator()<4>(0, still);
        mb.direct_blocks = 0xFFFF;
    };

    // A block keeps still where the colocated block did. Mostly that changes nothing, or all four quadrants agree.
    const auto may_stop = [&](int list) { return ref_idx[list] == 0 && !mv[list].is_zero(); };
    // Zeroing changes something just for a list with index 0 and a nonzero vector, and the rule
    // doesn't apply to a long-term reference. Otherwise the early return below also saves the wait
    // for the colocated picture.
    const bool depends = (may_stop(0) || may_stop(1)) && !references.lists[1][0].long_term;
    if (!depends && quadrants == kAllQuadrants) return assign_whole(false);

    const Colocated colocated(references, picture_structure_, at);
    if (quadrants == kAllQuadrants && infers_8x8_) {
        int still_corners = 0;
        for (const int corner : kCorners) still_corners += colocated[corner].nearly_still;
        // Counts of 0 and 4 mean that the quadrants agree and one fill will do. With 1 to 3, the
        // quadrants are handled one by one.
        if (still_corners % 4 == 0) return assign_whole(still_corners != 0);
    }
    for_each_inferred_block(mb, quadrants, [&]<int Size>(int first, int source) {
        assign.operator()<Size>(first, depends && colocated[source].nearly_still);
    });
}

// 8.4.1.2.3
void DirectPredictor::predict_temporally(Macroblock& mb, const ActiveReferences& references, MacroblockPosition at,
                                         unsigned quadrants) const {
    const Colocated colocated(references, picture_structure_, at);
    for_each_inferred_block(mb, quadrants, [&]<int Size>(int first, int source) {
        const ColocatedBlock& block = colocated[source];
        int x = block.mv.x, y = block.mv.y, picture = block.picture;
        // Vertical vectors are brought to the current macroblock's scale, as a field has half the
        // lines: 6 becomes 3 for a field, and -3 becomes -1. The parity bit then picks the field
        // of the same parity from the frame that the block referred to.
        if (mb.field && !block.field) {
            y /= 2;
            picture |= parity_of(references.structure);
        } else if (!mb.field && block.field) {
            y *= 2;
        }
        // Looks up which index the current list 0 gives to the picture that the colocated block
        // pointed at. An intra block has none and uses index 0.
        const int8_t ref_idx = block.ref_idx < 0 ? 0 : references.list0_index_of[picture % ReferencePicture::kIdLimit];
        const int scale = references.dist_scale_factors[ref_idx];
        // A scale of 128 and x = 10 give (1280 + 128) >> 8 = 5 forwards and 5 - 10 = -5 backwards.
        // A scale of 256 keeps the vector whole and leaves zero for list 1.
        const int forward_x = (scale * x + 128) >> 8, forward_y = (scale * y + 128) >> 8;
        fill_blocks<Size, Size>(mb.motion[0].ref_idx, first, ref_idx);
        fill_blocks<Size, Size>(mb.motion[1].ref_idx, first, int8_t{0});
        fill_blocks<Size, Size>(mb.motion[0].mv, first, MotionVector::of(forward_x, forward_y));
        fill_blocks<Size, Size>(mb.motion[1].mv, first, MotionVector::of(forward_x - x, forward_y - y));
    });
}

// The macroblocks of `row` must be fully parsed, pictures included, and lie side by side from the
// one that `blocks` belongs to.
void store_colocated_motion(std::span<const Macroblock> row, bool corners_only, ColocatedBlock* blocks) {
    for (const Macroblock& mb : row) {
        store_motion_of(mb, corners_only, blocks);
        blocks += corners_only ? 4 : 16;
    }
}

}  // namespace kvx::h264
