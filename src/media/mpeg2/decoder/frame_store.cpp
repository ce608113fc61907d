#include "media/mpeg2/decoder/frame_store.h"

#include <utility>

namespace kvx::mpeg2 {

Frame& FrameStore::start_frame(const FrameFormat& format, PictureCodingType type) {
    if (format != format_) {
        forget_references();
        pool_.clear();
        format_ = format;
    }
    if (!newer_) {
        older_ = newer_ = free_frame();
        newer_->picture.fill(PaddedPicture::kBlackLuma, PaddedPicture::kNeutralChroma);
        newer_->time = kNoTime;
    }
    const bool is_reference = type != PictureCodingType::kB;
    if (is_reference) older_ = newer_;
    current_ = free_frame();
    if (is_reference) newer_ = current_;
    current_->type = type;
    current_->damaged = false;
    return *current_;
}

std::shared_ptr<Frame> FrameStore::finish_frame() {
    std::shared_ptr<Frame> due = std::move(current_);
    if (reorder_ && due->is_reference()) std::swap(due, held_);
    return due;
}

void FrameStore::forget_references() {
    older_ = newer_ = current_ = nullptr;
}

std::shared_ptr<Frame> FrameStore::free_frame() {
    return pool_.take([&] {
        const auto frame = std::make_shared<Frame>();
        frame->picture = PaddedPicture(format_.geometry());
        return frame;
    });
}

}  // namespace kvx::mpeg2
