#include "adapters/h264_annex_b/picture_counts.h"

#include <algorithm>

#include "media/h264/rbsp.h"
#include "media/h264/slice_header.h"
#include "media/h264dec/pictures/decoded_picture_buffer.h"

namespace kovix::codecs {

using kvx::h264::NalUnitType;

/// A decoder keeps no more than 16 frames.
constexpr uint32_t kMostFrames = 16;

void H264PictureCounts::take_parameter_set(kvx::ByteSpan nal_unit) {
    if (nal_unit.empty()) return;
    const NalUnitType type = kvx::h264::nal_unit_type(nal_unit[0]);
    if (type == NalUnitType::kSps) {
        const auto sps = kvx::h264::parse_sps(nal_unit);
        if (!sps) return;
        sequence_sets_[sps->seq_parameter_set_id] = *sps;
        buffer_size_ = std::max(buffer_size_, kvx::h264::level_buffer_size(*sps));
        if (sps->vui.bitstream_restriction_flag) {
            stated_ = true;
            stated_reorder_depth_ =
                std::max<int>(stated_reorder_depth_, std::min(sps->vui.max_num_reorder_frames, kMostFrames));
        }
        return;
    }
    if (type != NalUnitType::kPps) return;
    const auto ids = kvx::h264::parse_pps_ids(nal_unit);
    const auto sps = ids ? sequence_sets_.find(ids->seq_parameter_set_id) : sequence_sets_.end();
    if (sps == sequence_sets_.end()) return;
    if (const auto pps = kvx::h264::parse_pps(nal_unit, sps->second)) picture_sets_[pps->pic_parameter_set_id] = *pps;
}

std::optional<H264PictureCounts::Count> H264PictureCounts::take_first_slice(kvx::ByteSpan nal_unit) {
    // The fields up to the counts lie in the first few bytes.
    constexpr size_t kHeaderBytes = 64;
    if (nal_unit.empty()) return std::nullopt;
    const kvx::h264::Rbsp rbsp(nal_unit.first(std::min(nal_unit.size(), kHeaderBytes)));
    kvx::BitReader bits = rbsp.reader();
    kvx::h264::SliceHeader slice;
    const auto pps = kvx::h264::parse_slice_start(bits, nal_unit[0], slice)
                         ? picture_sets_.find(slice.pic_parameter_set_id)
                         : picture_sets_.end();
    const auto sps =
        pps != picture_sets_.end() ? sequence_sets_.find(pps->second.seq_parameter_set_id) : sequence_sets_.end();
    if (sps == sequence_sets_.end() || !kvx::h264::parse_slice_picture_fields(bits, sps->second, pps->second, slice))
        return std::nullopt;
    const kvx::h264::OrderCounts counts = counter_.next(sps->second, slice);
    return Count{slice.idr, std::min(counts.of_field[0], counts.of_field[1])};
}

}  // namespace kovix::codecs
