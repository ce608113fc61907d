// The decoded frames: which are references, and which is shown next (ISO/IEC 13818-2 6.1.1.11).
#pragma once

#include <memory>

#include "media/core/stream_records.h"
#include "media/mpeg2/coding/picture_samples.h"
#include "primitives/memory/shared_pool.h"

namespace kvx::mpeg2 {

struct Frame {
    PaddedPicture picture;
    VideoStreamRecord description;  ///< Of its sequence, which may have ended when the frame is shown.
    PictureCodingType type = PictureCodingType::kI;
    kvx::PictureStructure field_order = kvx::PictureStructure::kFrame;
    double time = kNoTime;
    double duration = 0;
    bool damaged = false;
    /// A copy of the picture in memory that the caller lent, which the slices fill as they finish; without an image if
    /// there is none.
    VideoData output;

    bool is_reference() const { return type != PictureCodingType::kB; }
};

/// A frame is used again once nobody else holds it.
class FrameStore {
public:
    explicit FrameStore(bool reorder) : reorder_(reorder) {}

    /// Begins a frame, and moves the references on if it is one. A reference that the stream didn't give is black.
    Frame& start_frame(const FrameFormat& format, PictureCodingType type);
    /// Ends it, and gives the frame that is now due, if any.
    std::shared_ptr<Frame> finish_frame();
    /// Gives up the reference that waits for the B pictures in front of it, if there is one.
    std::shared_ptr<Frame> take_held_frame() { return std::move(held_); }
    bool holds_frame() const { return held_ != nullptr; }
    const Frame* held_frame() const { return held_.get(); }
    /// The reference that a B picture begun now would predict forward from.
    const Frame* forward_reference_frame() const { return older_.get(); }

    /// From `start_frame` to `finish_frame`.
    Frame& current() const { return *current_; }
    Samples forward_reference() const { return Samples::of(older_->picture); }
    Samples backward_reference() const { return Samples::of(newer_->picture); }

    bool has_references(const FrameFormat& format) const { return newer_ && format_ == format; }
    void forget_references();

private:
    std::shared_ptr<Frame> free_frame();

    bool reorder_;
    FrameFormat format_;
    SharedPool<Frame> pool_;
    std::shared_ptr<Frame> older_;
    std::shared_ptr<Frame> newer_;
    std::shared_ptr<Frame> current_;
    std::shared_ptr<Frame> held_;
};

}  // namespace kvx::mpeg2
