/*
 * Gathers the largest buffer size and reorder depth over the sequence sets, which later, smaller
 * sets don't lower, and reads picture order counts from first slices. Sets must be taken before
 * the slices that refer to them.
 */
#include "media/h264/picture_counts.h"

#include <algorithm>

namespace kvx::h264 {

void PictureCounts::take_parameter_set(ByteSpan nal_unit) {
    const Sps* sps = sets_.take(nal_unit);
    if (!sps) return;
    buffer_size_ = std::max(buffer_size_, level_buffer_size(*sps));
    if (sps->vui.bitstream_restriction_flag) {
        stated_ = true;
        // The cap is applied while the value is unsigned, so a huge one can't turn negative as an
        // int.
        stated_reorder_depth_ = std::max<int>(stated_reorder_depth_,
                                              std::min<uint32_t>(sps->vui.max_num_reorder_frames, kMaxReferenceFrames));
    }
}

std::optional<PictureCounts::Count> PictureCounts::take_first_slice(ByteSpan nal_unit) {
    // The fields up to the counts lie in the first few bytes.
    constexpr size_t kHeaderBytes = 64;
    const auto slice = sets_.parse_slice(nal_unit.first(std::min(nal_unit.size(), kHeaderBytes)));
    if (!slice) return std::nullopt;
    const OrderCounts counts = counter_.next(sets_.sps_of(*slice), *slice);
    return Count{slice->idr, std::min(counts.of_field[0], counts.of_field[1])};
}

}  // namespace kvx::h264
