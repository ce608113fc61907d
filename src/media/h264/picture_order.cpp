/*
 * Derives the output order of pictures from their slice headers, in the three ways a sequence set
 * may choose, and tells from the counts which field of a frame is shown first. PictureOrder
 * carries state from one picture to the next, so next() or next_missing() has to run once for each
 * picture in decoding order. missing_frames() measures from the last reference picture and so
 * belongs before next() for the same picture.
 */
#include "media/h264/picture_order.h"

#include <algorithm>
#include <functional>
#include <numeric>

namespace kvx::h264 {

OrderCounts PictureOrder::next(const Sps& sps, const SliceHeader& header) {
    if (header.idr) *this = {};
    // A drop means that frame_num wrapped: with max_frame_num 16, going from 15 to 0 adds 16, so
    // types 1 and 2 keep rising.
    if (header.frame_num < previous_frame_num_) frame_num_offset_ += sps.max_frame_num();
    previous_frame_num_ = header.frame_num;
    if (header.is_reference()) previous_reference_frame_num_ = header.frame_num;

    int64_t top = 0, bottom = 0;
    if (sps.pic_order_cnt_type == 0) {
        top = count_from_lsb(sps, header);
        bottom = top + header.delta_pic_order_cnt_bottom;
    } else if (sps.pic_order_cnt_type == 1) {
        top = expected_count(sps, header) + header.delta_pic_order_cnt[0];
        bottom = top + sps.offset_for_top_to_bottom_field + header.delta_pic_order_cnt[1];
    } else {
        top = bottom = 2 * (frame_num_offset_ + header.frame_num) - !header.is_reference();
    }
    if (header.field_pic_flag) top = bottom = header.bottom_field_flag ? bottom : top;
    // Only the counts of a broken stream exceed 32 bits.
    return {{static_cast<int32_t>(top), static_cast<int32_t>(bottom)}};
}

OrderCounts PictureOrder::next_missing(const Sps& sps, const SliceHeader& header) {
    if (sps.pic_order_cnt_type != 0) return next(sps, header);
    // The msb and lsb stay as they were, since a gap brings no coded count; noting frame_num keeps
    // missing_frames() from finding the same gap again.
    previous_frame_num_ = previous_reference_frame_num_ = header.frame_num;
    return {};
}

// 8.2.1.1
int64_t PictureOrder::count_from_lsb(const Sps& sps, const SliceHeader& header) {
    const int range = 1 << sps.log2_max_pic_order_cnt_lsb, lsb = header.pic_order_cnt_lsb;
    int64_t msb = previous_msb_;
    // The low bits are taken to have wrapped when they jump by more than half their range. With
    // range 16 and msb 0, lsb 2 after 14 gives 16 + 2 = 18. A distance of exactly 8 counts as
    // forward.
    if (previous_lsb_ - lsb >= range / 2) msb += range;
    if (lsb - previous_lsb_ > range / 2) msb -= range;
    // Other pictures leave the base alone, so losing one doesn't change later counts.
    if (header.is_reference()) {
        previous_msb_ = msb;
        previous_lsb_ = lsb;
    }
    return msb + lsb;
}

// 8.2.1.2
int64_t PictureOrder::expected_count(const Sps& sps, const SliceHeader& header) const {
    const std::vector<int32_t>& cycle = sps.offset_for_ref_frame;
    // An index from 0 into the repeated cycle. With cycle {2, 4}, reference frame 3 has index 2:
    // one whole cycle, 6, plus the first entry, 2, makes 8. Frame 0 gives -1 and takes nothing
    // from the cycle.
    const int64_t frames_before = frame_num_offset_ + header.frame_num - !header.is_reference() - 1;
    uint32_t count = header.is_reference() ? 0 : sps.offset_for_non_ref_pic;
    if (!cycle.empty() && frames_before >= 0) {
        const auto sum_of_first = [&](int64_t length) {
            return std::accumulate(cycle.begin(), cycle.begin() + length, 0u, std::plus<uint32_t>());  // It may wrap.
        };
        const int64_t length = std::ssize(cycle);
        count += static_cast<uint32_t>(frames_before / length) * sum_of_first(length) +
                 sum_of_first(frames_before % length + 1);
    }
    return static_cast<int32_t>(count);
}

void PictureOrder::restart_after(const OrderCounts& rebased, Structure structure) {
    *this = {};
    if (structure != Structure::kBottomField) previous_lsb_ = rebased.of_field[0];
}

int PictureOrder::missing_frames(const Sps& sps, const SliceHeader& header) const {
    if (!sps.gaps_in_frame_num_value_allowed_flag || header.idr) return 0;
    // The mask takes the difference modulo max_frame_num, a power of two. With 16, going from 14
    // to 1 is 3 steps, so 2 frames are missing: 15 and 0.
    const int step = (header.frame_num - previous_reference_frame_num_) & (sps.max_frame_num() - 1);
    return std::max(step - 1, 0);
}

InterlaceType field_order_of(const OrderCounts& counts) {
    using enum InterlaceType;
    if (counts.of_field[0] == counts.of_field[1]) return kProgressive;
    return counts.of_field[1] < counts.of_field[0] ? kBottomFieldFirst : kTopFieldFirst;
}

InterlaceType field_order_of_frame(const OrderCounts& counts, std::optional<int> pic_struct) {
    using enum InterlaceType;
    // Of Table D-1, 3 and 5 show the top field first and 4 and 6 the bottom one; 0, 7 and 8 show the frame whole,
    // once or repeated, whatever its counts.
    constexpr int kFirstFieldPair = 3, kLastFieldPair = 6;
    if (!pic_struct) return field_order_of(counts);
    if (*pic_struct < kFirstFieldPair || *pic_struct > kLastFieldPair) return kProgressive;
    return *pic_struct % 2 == 1 ? kTopFieldFirst : kBottomFieldFirst;
}

InterlaceType field_order_of(const Sps& sps, const SliceHeader& first, std::optional<int> pic_struct) {
    using enum InterlaceType;
    if (sps.frame_mbs_only_flag) return kProgressive;
    if (first.field_pic_flag) return first.bottom_field_flag ? kBottomFieldFirst : kTopFieldFirst;
    // A fresh counter will do, since both counts share one base and only their order matters.
    return field_order_of_frame(PictureOrder().next(sps, first), pic_struct);
}

}  // namespace kvx::h264
