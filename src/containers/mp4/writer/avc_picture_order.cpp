#include "containers/mp4/writer/avc_picture_order.h"

#include <algorithm>
#include <numeric>

#include "media/h264/rbsp.h"
#include "media/h264/slice_header.h"

namespace kovix::codecs::mp4 {

using kvx::h264::NalUnitType;

void AvcPictureOrder::take_parameter_set(kvx::ByteSpan nal_unit) {
    const NalUnitType type = kvx::h264::nal_unit_type(nal_unit[0]);
    if (type == NalUnitType::kSps) {
        const auto sps = kvx::h264::parse_sps(nal_unit);
        if (!sps) return;
        sequence_sets_[sps->seq_parameter_set_id] = *sps;
        if (sps->vui.bitstream_restriction_flag)
            reorder_depth_ = std::max<int>(reorder_depth_, std::min<uint32_t>(sps->vui.max_num_reorder_frames, 16));
        return;
    }
    if (type != NalUnitType::kPps) return;
    const auto ids = kvx::h264::parse_pps_ids(nal_unit);
    const auto sps = ids ? sequence_sets_.find(ids->seq_parameter_set_id) : sequence_sets_.end();
    if (sps == sequence_sets_.end()) return;
    if (const auto pps = kvx::h264::parse_pps(nal_unit, sps->second)) picture_sets_[pps->pic_parameter_set_id] = *pps;
}

void AvcPictureOrder::take_first_slice(kvx::ByteSpan nal_unit) {
    // The fields up to the counts lie in the first few bytes.
    constexpr size_t kHeaderBytes = 64;
    const kvx::h264::Rbsp rbsp(nal_unit.first(std::min(nal_unit.size(), kHeaderBytes)));
    kvx::BitReader bits = rbsp.reader();
    kvx::h264::SliceHeader slice;
    const auto pps = kvx::h264::parse_slice_start(bits, nal_unit[0], slice)
                         ? picture_sets_.find(slice.pic_parameter_set_id)
                         : picture_sets_.end();
    const auto sps =
        pps != picture_sets_.end() ? sequence_sets_.find(pps->second.seq_parameter_set_id) : sequence_sets_.end();
    if (sps == sequence_sets_.end() || !kvx::h264::parse_slice_picture_fields(bits, sps->second, pps->second, slice)) {
        counted_all_ = false;
        return;
    }
    if (slice.idr && !counts_.empty()) ++period_;
    const kvx::h264::OrderCounts counts = counter_.next(sps->second, slice);
    counts_.push_back({period_, std::min(counts.of_field[0], counts.of_field[1])});
}

void AvcPictureOrder::reorder(std::span<int64_t> times) const {
    if (!counted_all_ || counts_.size() != times.size() || !std::ranges::is_sorted(times)) return;
    std::vector<size_t> by_order(times.size());
    std::iota(by_order.begin(), by_order.end(), size_t{0});
    // Within a period in presentation order; the periods follow one another.
    std::ranges::stable_sort(by_order, [&](size_t a, size_t b) {
        return std::pair(counts_[a].period, counts_[a].order) < std::pair(counts_[b].period, counts_[b].order);
    });
    const std::vector<int64_t> decoding_times(times.begin(), times.end());
    for (size_t rank = 0; rank < by_order.size(); ++rank) times[by_order[rank]] = decoding_times[rank];
}

}  // namespace kovix::codecs::mp4
