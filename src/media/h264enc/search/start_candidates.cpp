#include "media/h264enc/search/start_candidates.h"

namespace kvx::h264::enc {
namespace {

constexpr Partition kTopLeft = {0, 0, 1, 1};
constexpr Partition kTopRight = {3, 0, 1, 1};
constexpr Partition kBottomLeft = {0, 3, 1, 1};
constexpr Partition kBottomRight = {3, 3, 1, 1};

}  // namespace

StartCandidates::StartCandidates(const PictureJob& job, const Neighbours& neighbours, int column, int row, int list)
    : job_(job), list_(list) {
    const PictureFormat& format = job.sequence.format;
    const int address = row * format.mb_cols + column;

    const auto add_spatial = [&](const Macroblock* neighbour, const Partition& block) {
        if (neighbour) spatial_[spatial_count_++] = neighbour->motion.vector(list, block);
    };
    spatial_[spatial_count_++] = job.source.coarse_vectors[address];
    spatial_[spatial_count_++] = {};
    add_spatial(neighbours.above, kBottomLeft);
    add_spatial(neighbours.left, kTopRight);
    add_spatial(neighbours.above_right, kBottomLeft);
    add_spatial(neighbours.above_left, kBottomRight);
    if (job.sequence.params.codes_fields()) return;

    // List 1 falls back on the motion of the earlier picture, carried on.
    const auto add = [&](int offset, const Partition& block) {
        if (!add_temporal(list, address + offset, block) && list == 1) add_temporal(0, address + offset, block);
    };
    if (row > 0) add(-format.mb_cols, kBottomLeft);
    if (column > 0) add(-1, kTopRight);
    if (row < format.mb_rows - 1) add(format.mb_cols, kTopLeft);
    if (column < format.mb_cols - 1) add(1, kTopLeft);
    add(0, kTopLeft);
}

bool StartCandidates::add_temporal(int list, int address, const Partition& block) {
    const CodedPicture& picture = job_.lists.picture(list, 0);
    const Motion& motion = picture.macroblocks[address].motion;
    const MotionVector vector = motion.vector(0, block);
    if (vector == MotionVector{}) return false;
    const int span = picture.order_count - picture.reference_order_counts[0][motion.reference(0, block)];
    temporal_[temporal_count_++] = {vector, span, list};
    return true;
}

}  // namespace kvx::h264::enc
