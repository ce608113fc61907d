#include "media/mpeg2/encoder/frame_scheduler.h"

#include <algorithm>

namespace kvx::mpeg2 {

void FrameScheduler::add(SourceFrame frame) {
    if (!sequence_.chooses_types()) return add_in_coding_order(std::move(frame));
    const MPEG2EncoderParams& params = sequence_.params();
    frame.display_index = frames_added_++;
    if (frame.time < 0) frame.time = std::max(last_time_, 0.0) + 1 / params.info.frame_rate;
    last_time_ = frame.time;

    // A closed group begins and ends with a reference.
    const int64_t position = frame.display_index - first_index_;
    // With groups of 12, positions 0, 11, 12 and 23 end the wait.
    const bool bounds_group =
        params.closedGop && (position % params.gopSize == 0 || (position + 1) % params.gopSize == 0);
    waiting_.push_back(std::move(frame));
    if (position == 0 || bounds_group || std::ssize(waiting_) == params.IPDistance) flush();
}

void FrameScheduler::flush() {
    const auto distance = static_cast<int>(waiting_.size());
    for (int k = 0; k < distance; ++k) {
        // The last frame goes first: a, b, c come out as c, a, b.
        SourceFrame& frame = waiting_[k == 0 ? distance - 1 : k - 1];
        frame.type = k == 0 ? PictureCodingType::kP : PictureCodingType::kB;
        frame.reference_distance = distance;
        frame.b_index = k;
        if (k > 0) frame.decode_time = kNoTime;
        // A reference is decoded ahead of the B frames that are shown before it, so its decoding
        // time lies its whole distance before its display.
        if (k == 0 && frame.decode_time < 0)
            frame.decode_time = frame.time - distance / sequence_.params().info.frame_rate;
        ready_.push_back(std::move(frame));
    }
    waiting_.clear();
}

/// Takes it that every reference but the first is followed by its full number of B frames.
void FrameScheduler::add_in_coding_order(SourceFrame frame) {
    const MPEG2EncoderParams& params = sequence_.params();
    const int64_t count = frames_added_++;
    const bool is_b = frame.type == PictureCodingType::kB;
    const bool starts_closed_group = count == first_index_ || (params.closedGop && frame.type == PictureCodingType::kI);
    b_frames_since_reference_ = is_b ? b_frames_since_reference_ + 1 : 0;
    frame.reference_distance = starts_closed_group ? 1 : params.IPDistance;
    frame.b_index = std::min(b_frames_since_reference_, params.IPDistance - 1);
    const int lead = is_b ? 0 : frame.reference_distance;
    // With references 3 apart, I P B B arrive as 0 to 3 and get the display places 0, 3, 1 and 2.
    frame.display_index = count - 1 + lead;
    if (frame.time <= 0) {
        frame.decode_time = last_time_ < 0 ? 0 : last_time_ + 1 / params.info.frame_rate;
        frame.time = frame.decode_time + lead / params.info.frame_rate;
    }
    last_time_ = frame.decode_time;
    ready_.push_back(std::move(frame));
}

void FrameScheduler::restart() {
    flush();
    // Comes after the flush, so frames still waiting keep to the old group.
    first_index_ = frames_added_;
}

SourceFrame FrameScheduler::take_next() {
    SourceFrame frame = std::move(ready_.front());
    ready_.pop_front();
    // Decided only now, because a scene cut may have begun a group meanwhile.
    const bool group_is_full = sequence_.chooses_types() && frame.type == PictureCodingType::kP && last_intra_ &&
                               frame.display_index - *last_intra_ >= sequence_.params().gopSize;
    if (!last_intra_ || group_is_full || (sequence_.chooses_types() && frame.display_index == first_index_))
        frame.type = PictureCodingType::kI;
    return frame;
}

}  // namespace kvx::mpeg2
