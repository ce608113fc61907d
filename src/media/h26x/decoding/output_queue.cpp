#include "media/h26x/decoding/output_queue.h"

#include <utility>

namespace kvx::h26x {

void OutputQueue::set_input_time(double time) {
    if (time != input_time_) {
        input_time_used_ = false;
        release_waiting_b();
        if (time >= 0) close_gap_before(time);
    }
    input_time_ = time;
    if (first_input_time_ < 0) first_input_time_ = time;
}

std::optional<double> OutputQueue::time_for(int64_t ticks) {
    if (!first_ticks_) first_ticks_ = ticks;
    if (input_time_ >= 0) {
        if (std::exchange(input_time_used_, true)) return std::nullopt;
        has_time_in_ = true;
        return last_time_in_ = input_time_;
    }
    // Untimed input counts its pictures from the first, which is shown at the input's start.
    if (frame_duration_ > 0) {
        last_time_in_ =
            std::exchange(has_time_in_, true) ? last_time_in_ + frame_duration_ : std::max(first_input_time_, 0.0);
        return last_time_in_;
    }
    return std::max(first_input_time_, 0.0) + static_cast<double>(ticks - *first_ticks_) / ticks_per_second_;
}

// B pictures one to a unit are decoded a period before they are shown: the picture whose showing a unit's arrival
// lets go is shown a period before that unit. After a gap in the units, as a writer leaves the chunks of dropped
// pictures empty, that is not the time of the unit before the gap, which it would otherwise take.
void OutputQueue::close_gap_before(double time) {
    if (!has_time_in_ || !shows_b_pictures_ || packs_b_pictures_ || frame_duration_ <= 0) return;
    if (time - last_time_in_ <= kGapInFrames * frame_duration_) return;
    if (const auto last = times_.find(last_time_in_); last != times_.end()) {
        times_.erase(last);
        times_.insert(time - frame_duration_);
    }
}

void OutputQueue::add_reference(PictureRef picture, PictureRef b_part) {
    release_held();
    if (const std::optional<double> time = time_for(picture->ticks)) {
        times_.insert(*time);
        if (b_part) {
            const double lead = static_cast<double>(picture->ticks - b_part->ticks) / ticks_per_second_;
            times_.insert(std::max(*time - std::max(lead, 0.0), last_time_out_));
        }
    }
    held_reference_ = std::move(picture);
    held_b_part_ = std::move(b_part);
    if (!reorder_) release_held();
}

void OutputQueue::add_immediate(PictureRef picture) {
    add_shown(std::move(picture), true);
}

void OutputQueue::add_shown(PictureRef picture, bool may_wait) {
    release_waiting_b();
    const std::optional<double> time = time_for(picture->ticks);
    if (time) times_.insert(*time);
    if (may_wait && reorder_ && held_reference_ && picture->type == FrameType::kB) {
        shows_b_pictures_ = true;
        packs_b_pictures_ = packs_b_pictures_ || !time;
        if (packs_b_pictures_) {
            waiting_b_ = std::move(picture);
            return;
        }
    }
    if (held_b_part_ && held_b_part_->ticks <= picture->ticks) std::swap(held_b_part_, picture);
    make_ready(std::move(picture));
}

void OutputQueue::add_placeholder() {
    release_waiting_b();
    if (input_time_ >= 0 && !std::exchange(input_time_used_, true) && held_reference_ && times_.empty())
        times_.insert(last_time_in_ = input_time_);
}

void OutputQueue::add_lost() {
    // Where no B picture came, pictures are decoded in the order they are shown: the lost one follows the held
    // reference, which goes first and is shown again.
    if (shows_b_pictures_) {
        release_waiting_b();
    } else {
        release_held();
    }
    const PictureRef last = ready_.empty() ? last_taken_ : ready_.back().picture;
    if (!last) return;
    add_shown(last, false);
    ready_.back().damaged = true;
}

void OutputQueue::add_skipped_b(int64_t ticks) {
    release_waiting_b();
    // One packed behind its reference has no time of its own to take.
    if (const std::optional<double> time = time_for(ticks)) {
        times_.insert(*time);
        last_time_out_ = times_.extract(times_.begin()).value();
    }
}

// The units' times are the times at which pictures are shown. Where packed B pictures end with no unit to mark the
// time of the last reference, one picture has none: the last B picture, which came last and no other predicts from,
// goes, and the reference is shown at its time, the latest.
void OutputQueue::flush() {
    if (waiting_b_ && held_reference_ && times_.size() < 2) waiting_b_ = nullptr;
    release_held();
}

void OutputQueue::release_held() {
    release_waiting_b();
    if (held_b_part_) make_ready(std::move(held_b_part_));
    if (held_reference_) make_ready(std::move(held_reference_));
}

void OutputQueue::release_waiting_b() {
    if (waiting_b_) make_ready(std::move(waiting_b_));
}

void OutputQueue::make_ready(PictureRef picture) {
    last_time_out_ = times_.empty() ? last_time_out_ + frame_duration_ : times_.extract(times_.begin()).value();
    ready_.push_back({std::move(picture), last_time_out_, false});
}

OutputQueue::Entry OutputQueue::take() {
    Entry entry = std::move(ready_.front());
    ready_.pop_front();
    entry.damaged |= entry.picture->damaged;
    last_taken_ = entry.picture;
    return entry;
}

}  // namespace kvx::h26x
