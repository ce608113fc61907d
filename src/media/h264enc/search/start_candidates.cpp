/*
 * Gathers the points at which the motion search of a macroblock begins. The constructor turns the
 * coarse vector, zero and up to four neighbours' vectors into whole-sample starts, then collects
 * motion stored with the first picture of a list. That motion keeps its span in time, because
 * offer_to() scales it anew for each reference.
 */
#include "media/h264enc/search/start_candidates.h"

namespace kvx::h264::enc {
namespace {

constexpr Partition kTopRight = CornerMotion::kBlocks[CornerMotion::kTopRight];
constexpr Partition kBottomLeft = CornerMotion::kBlocks[CornerMotion::kBottomLeft];
constexpr Partition kBottomRight = {3, 3, 1, 1};

}  // namespace

template <typename Sample>
StartCandidates::StartCandidates(const MacroblockContext<Sample>& context, int list)
    : job_(context.job), limits_(context.search_limits), list_(list) {
    const PictureJob& job = context.job;
    const Neighbours& neighbours = context.neighbours;
    const PictureFormat& format = job.sequence.format;
    const int column = context.column, row = context.row, address = context.address;

    const auto add_start = [&](MotionVector candidate) {
        spatial_[spatial_count_++] = whole_sample_start(candidate, limits_);
    };
    const auto add_spatial = [&](const Macroblock* neighbour, const Partition& block) {
        if (neighbour) add_start(neighbour->motion.vector(list, block));
    };
    // These two are present for every macroblock, so with four neighbours the count reaches six,
    // the size of spatial_.
    add_start(job.source.coarse_vector(column, row));
    add_start({});
    add_spatial(neighbours.above, kBottomLeft);
    add_spatial(neighbours.left, kTopRight);
    add_spatial(neighbours.above_right, kBottomLeft);
    add_spatial(neighbours.above_left, kBottomRight);
    // With field coding temporal_ stays empty, and offer_to() offers the spatial starts alone.
    if (job.sequence.params.codes_fields()) return;

    // List 1 falls back on the motion of the earlier picture, carried on.
    const auto add = [&](int offset, CornerMotion::Corner corner) {
        if (!add_temporal(list, address + offset, corner) && list == 1) add_temporal(0, address + offset, corner);
    };
    // Each neighbour gives a corner that touches this macroblock. The conditions keep the address
    // inside the picture and the row: with 10 columns, address 20 is in column 0, and 19 would be
    // the far end of the row above.
    if (row > 0) add(-format.mb_cols, CornerMotion::kBottomLeft);
    if (column > 0) add(-1, CornerMotion::kTopRight);
    if (row < format.mb_rows - 1) add(format.mb_cols, CornerMotion::kTopLeft);
    if (column < format.mb_cols - 1) add(1, CornerMotion::kTopLeft);
    add(0, CornerMotion::kTopLeft);
}

void StartCandidates::prefetch(const PictureJob& job, int address) {
    const int mb_cols = job.sequence.format.mb_cols;
    __builtin_prefetch(&job.source.coarse_vectors[job.source.areas.of(address % mb_cols, address / mb_cols)]);
    for (int list = 0; list < 2; ++list) {
        if (job.lists.size(list) == 0) continue;
        const std::vector<CornerMotion>& motion = job.lists.picture(list, 0).corner_motion;
        // Here `row` is a macroblock address: with 10 columns, address 25 asks for 15, 25 and 35.
        // The test also covers a picture whose corner_motion is empty.
        for (const int row : {address - mb_cols, address, address + mb_cols})
            if (row >= 0 && row < std::ssize(motion)) __builtin_prefetch(&motion[row]);
    }
}

bool StartCandidates::add_temporal(int list, int address, CornerMotion::Corner corner) {
    const CornerMotion& motion = job_.lists.picture(list, 0).corner_motion[address];
    const MotionVector vector = motion.vectors[corner];
    // Zero is among the spatial starts already, and false lets the constructor try list 0 for list
    // 1.
    if (vector == MotionVector{}) return false;
    // offer_to() divides by the span, so a vector stored here needs one that isn't zero.
    temporal_[temporal_count_++] = {vector, motion.spans[corner], list};
    return true;
}

template StartCandidates::StartCandidates(const MacroblockContext<uint8_t>&, int);
template StartCandidates::StartCandidates(const MacroblockContext<uint16_t>&, int);

}  // namespace kvx::h264::enc
