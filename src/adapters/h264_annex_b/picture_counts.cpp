/*
 * Keeps a stream's parameter sets and derives each picture's order count from its first slice. The
 * sets must come before the slices that use them, and the pictures in decoding order, as each
 * count can build on earlier ones.
 */
#include "adapters/h264_annex_b/picture_counts.h"

#include <algorithm>

namespace kovix::codecs {

void H264PictureCounts::take_parameter_set(kvx::ByteSpan nal_unit) {
    const kvx::h264::Sps* sps = sets_.take(nal_unit);
    if (!sps) return;
    buffer_size_ = std::max(buffer_size_, kvx::h264::level_buffer_size(*sps));
    if (sps->vui.bitstream_restriction_flag) {
        stated_ = true;
        // The limit is applied while the value is still unsigned, so that a huge one can't turn
        // negative as an int.
        stated_reorder_depth_ = std::max<int>(
            stated_reorder_depth_, std::min<uint32_t>(sps->vui.max_num_reorder_frames, kvx::h264::kMaxReferenceFrames));
    }
}

std::optional<H264PictureCounts::Count> H264PictureCounts::take_first_slice(kvx::ByteSpan nal_unit) {
    // The fields up to the counts lie in the first few bytes.
    constexpr size_t kHeaderBytes = 64;
    const auto slice = sets_.parse_slice(nal_unit.first(std::min(nal_unit.size(), kHeaderBytes)));
    if (!slice) return std::nullopt;
    const kvx::h264::OrderCounts counts = counter_.next(sets_.sps_of(*slice), *slice);
    // A picture counts as the earlier of its two fields.
    return Count{slice->idr, std::min(counts.of_field[0], counts.of_field[1])};
}

}  // namespace kovix::codecs
