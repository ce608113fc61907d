#include "media/mpeg2/headers/mpeg_video_clock.h"

#include <algorithm>

namespace kvx::mpeg2 {
namespace {

constexpr int kReferenceMask = 1023;
/// More B pictures than anyone puts in front of an I picture.
constexpr int kMostLeadingFrames = 32;

}  // namespace

MpegVideoClock::Times MpegVideoClock::next(const PictureHeader& header, const PictureCodingExtension& coding,
                                           bool starts_group) {
    const bool is_field = coding.picture_structure != PictureStructure::kFrame;
    const bool is_second_field = is_field && awaits_second_field_ && !starts_group;
    awaits_second_field_ = is_field && !is_second_field;
    if (is_second_field) return {last_presentation_ + 1, fields_++};

    // The frames that the group's temporal references count take two fields each at the least. Pictures lost without
    // trace took theirs with them, and the next group would be shown early, among the frames of this one.
    if (starts_group) fields_ = std::max(fields_, least_fields_);
    if (header.picture_coding_type == PictureCodingType::kI || starts_group || fields_ == 0)
        start_base(header, starts_group);
    ++frames_since_base_;
    // Frames of a progressive sequence that repeat, as film does at twice its rate, are taken to be repeated in front
    // of this one too once an earlier frame has shown it: one flag that damage set doesn't move this frame.
    doubled_ = progressive_sequence_ && pulldown_ && coding.repeat_first_field;
    pulldown_ |= coding.repeat_first_field;

    const int frame = place_in_group(header);
    least_fields_ = std::max(least_fields_, base_ + 2 * (frame + 1));
    Times times{presentation_of(frame, coding), fields_};
    if (shown_fields_.size() <= static_cast<size_t>(frame)) shown_fields_.resize(frame + 1);
    shown_fields_[frame] = static_cast<uint8_t>(is_field ? 2 : fields_shown(coding, progressive_sequence_));
    const bool is_reference = header.picture_coding_type != PictureCodingType::kB;
    // A B picture is decoded when it is shown. One shown after the fields counted so far follows pictures that were
    // lost without trace, and their fields go by before it.
    if (!is_reference && !pulldown_ && references_known_ && times.presentation > fields_)
        fields_ = times.decoding = times.presentation;
    if (pulldown_ && !is_field) times.decoding = is_reference ? last_reference_presentation_ : times.presentation;
    if (is_reference) last_reference_presentation_ = times.presentation;
    last_presentation_ = times.presentation;
    fields_ += is_field ? 1 : fields_shown(coding, progressive_sequence_);
    return times;
}

int MpegVideoClock::frames_after_base(const PictureHeader& header) const {
    return (header.temporal_reference - base_reference_) & kReferenceMask;
}

void MpegVideoClock::start_base(const PictureHeader& header, bool starts_group) {
    // Only a group header resets temporal_reference; without one it counts on, from wherever the stream began.
    base_reference_ = starts_group ? 0 : (base_reference_ + frames_since_base_) & kReferenceMask;
    references_known_ = starts_group || (references_known_ && fields_ > 0);
    if (!starts_group && frames_after_base(header) > kMostLeadingFrames) {
        base_reference_ = header.temporal_reference;
        references_known_ = false;
    }
    base_ = fields_;
    frames_since_base_ = 0;
    shown_fields_.clear();
}

int MpegVideoClock::place_in_group(const PictureHeader& header) {
    // A frame that is shown before the base belongs to a stream that began in the middle of a group.
    const auto is_early = [&] { return frames_after_base(header) > kReferenceMask - kMostLeadingFrames; };
    // A frame is shown after no more frames than have been decoded since the base and the B pictures that its
    // reordering may put before it (ISO/IEC 13818-2 6.3.9): a temporal_reference beyond them is damaged, and the frame
    // is taken to be shown in the order of decoding.
    const auto place = [&] {
        const bool is_beyond_reach = frames_after_base(header) > frames_since_base_ + kMostLeadingFrames;
        return is_early() ? 0 : is_beyond_reach ? static_cast<int>(frames_since_base_ - 1) : frames_after_base(header);
    };
    const int frame = place();
    // A frame that takes the place of another in the group's display order begins a group whose header damage took,
    // with the pictures in front of this one: its temporal references count from 0 again, and it is shown after every
    // frame of the group before.
    if (is_early() || static_cast<size_t>(frame) >= shown_fields_.size() || shown_fields_[frame] == 0) return frame;
    fields_ = std::max(fields_, least_fields_);
    base_ = fields_;
    base_reference_ = 0;
    frames_since_base_ = 1;
    shown_fields_.clear();
    return place();
}

// A frame is shown once the frames before it in the group have been, each for the fields that its own flags state
// (ISO/IEC 13818-2 6.3.10). Those that come later in the stream, the B pictures behind a reference, are taken to be
// shown for two fields, or under pulldown to be long and short by turns: one flag that damage set moves no other frame.
int64_t MpegVideoClock::presentation_of(int place, const PictureCodingExtension& coding) const {
    const int scale = doubled_ ? 2 : 1;
    const bool is_long = fields_shown(coding, progressive_sequence_) == 3 * scale;
    int64_t fields = 0;
    for (int frame = 0; frame < place; ++frame) {
        if (static_cast<size_t>(frame) < shown_fields_.size() && shown_fields_[frame] != 0) {
            fields += shown_fields_[frame];
        } else {
            const bool is_long_before = pulldown_ && ((place - frame) % 2 == 1) != is_long;
            fields += scale * (is_long_before ? 3 : 2);
        }
    }
    return base_ + kDisplayDelay + fields;
}

}  // namespace kvx::mpeg2
