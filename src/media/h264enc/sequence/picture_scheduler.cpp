#include "media/h264enc/sequence/picture_scheduler.h"

#include <algorithm>
#include <iterator>

namespace kvx::h264::enc {
namespace {

constexpr FrameRole kIdrFrame = {PictureType::kI, true, true};
constexpr FrameRole kIFrame = {PictureType::kI, true, false};
constexpr FrameRole kPFrame = {PictureType::kP, true, false};

bool is_b(const InputFrame& frame) {
    return frame.role.type == PictureType::kB;
}

}  // namespace

GopPattern::GopPattern(const H264EncoderParams& params)
    : b_frames_(params.num_b_frames),
      b_reference_mode_(params.treat_b_frames_as_reference),
      key_interval_(params.key_frame_interval),
      idr_interval_(params.key_frame_idr_interval),
      keep_pattern_after_i_(params.keep_b_pattern_after_i != 0),
      frames_to_key_frame_(key_interval_),
      key_frames_to_idr_(idr_interval_) {}

FrameRole GopPattern::next() {
    if (!started_) {
        started_ = true;
        advance();
        return kIdrFrame;
    }
    return --frames_to_key_frame_ == 0 ? next_key_frame() : next_in_run();
}

void GopPattern::restart_at_scene_change() {
    position_ = 0;
    frames_to_key_frame_ = key_interval_;
}

FrameRole GopPattern::next_key_frame() {
    const bool idr_due = key_frames_to_idr_ == 1;
    if (idr_due && position_ != after_anchor()) {
        // No B picture may look across an IDR picture: end the run first.
        frames_to_key_frame_ = 1;
        advance();
        return kPFrame;
    }
    frames_to_key_frame_ = key_interval_;
    key_frames_to_idr_ = idr_due ? idr_interval_ : std::max(key_frames_to_idr_ - 1, 0);
    if (!idr_due && keep_pattern_after_i_)
        advance();
    else
        position_ = after_anchor();
    return idr_due ? kIdrFrame : kIFrame;
}

FrameRole GopPattern::next_in_run() {
    const int position = position_;
    advance();
    if (position == 0) return kPFrame;
    // Of three B pictures the second is the middle one, of four also the second; a lone B picture
    // has no middle.
    const bool middle = b_frames_ > 1 && position == (b_frames_ + 1) / 2;
    const bool reference = b_reference_mode_ == H264EncoderParams::kAllBFramesAreReferences ||
                           (b_reference_mode_ == H264EncoderParams::kMiddleBFrameIsReference && middle);
    return {PictureType::kB, reference, false};
}

ReorderQueue::ReorderQueue(const H264EncoderParams& params)
    : longest_run_(params.num_b_frames), later_references_wanted_(params.num_b_future_refs) {}

FrameRole ReorderQueue::admit(FrameRole role) const {
    if (idr_needed_) return kIdrFrame;
    return role.type == PictureType::kB && (ended_ || run_length_ == longest_run_) ? kPFrame : role;
}

void ReorderQueue::push(InputFrame frame) {
    // Must precede the push: B pictures still without a later reference can't use the IDR picture,
    // so the last of them becomes a P picture.
    if (frame.role.idr) close_run(waiting_.end());
    idr_needed_ = false;
    run_length_ = is_b(frame) ? run_length_ + 1 : 0;
    frame.display_index = frames_pushed_++;
    waiting_.push_back({std::move(frame)});
}

void ReorderQueue::end_stream() {
    ended_ = true;
    close_run(waiting_.end());
}

/// Gives the B pictures before `end` a later reference, by turning the last into a P picture if they have none.
void ReorderQueue::close_run(Position end) {
    if (end == waiting_.begin()) return;
    Entry& last = *std::prev(end);
    if (is_b(last.frame) && last.later_references == 0) last.frame.role = kPFrame;
}

std::optional<InputFrame> ReorderQueue::pop() {
    if (waiting_.empty()) return std::nullopt;
    const auto is_idr = [](const Entry& entry) { return entry.frame.role.idr; };
    const auto is_anchor = [](const Entry& entry) { return !is_b(entry.frame); };
    const Position anchor = std::ranges::find_if(waiting_, is_anchor);
    // An IDR picture next in line offers the B pictures before it nothing, so they leave first,
    // even with fewer references than wanted.
    const bool more_references_may_come = anchor == waiting_.end() ? !ended_ : !is_idr(*anchor);

    Position chosen = anchor;
    const Entry& first = waiting_.front();
    if (is_b(first.frame) && (first.later_references >= later_references_wanted_ || !more_references_may_come))
        chosen = choose_among_b_frames(waiting_.begin());
    if (chosen == waiting_.end()) return std::nullopt;

    if (chosen == anchor) {
        take_latest_ = false;
        std::for_each(waiting_.begin(), chosen, [](Entry& entry) { ++entry.later_references; });
    }
    InputFrame frame = std::move(chosen->frame);
    waiting_.erase(chosen);
    return frame;
}

/// The references of the run that starts at `first` go before its other pictures, from both ends in turn.
ReorderQueue::Position ReorderQueue::choose_among_b_frames(Position first) {
    Position chosen = first;
    bool found = false;
    for (Position entry = first; entry != waiting_.end(); ++entry) {
        // Popped anchors leave no gap between runs, but an earlier run has counted more later
        // references, so a change in the count marks the boundary.
        if (!is_b(entry->frame) || entry->later_references != first->later_references) break;
        // Five reference B pictures leave in the order 1, 5, 2, 4, 3.
        if (entry->frame.role.reference && (!found || take_latest_)) {
            chosen = entry;
            found = true;
        }
    }
    if (found) take_latest_ = !take_latest_;
    return chosen;
}

void ReorderQueue::recover_from_loss(int64_t display_index) {
    const Position after =
        std::ranges::find_if(waiting_, [&](const Entry& entry) { return entry.frame.display_index > display_index; });
    // Takes back what pop counted for the lost frame, so that close_run sees whether the last B
    // picture before it has a later reference left.
    std::for_each(waiting_.begin(), after, [](Entry& entry) { --entry.later_references; });
    close_run(after);
    if (after == waiting_.end())
        idr_needed_ = true;
    else
        after->frame.role = kIdrFrame;
}

}  // namespace kvx::h264::enc
