// Cuts MPEG-1 and MPEG-2 video into pictures, each with the sequence and group headers before it.
#pragma once

#include "media/mpeg2/headers/leading_pictures.h"
#include "media/systems/frames/video_frame_constructor.h"

namespace kvx {

class Mpeg2FrameConstructor : public VideoFrameConstructor {
public:
    explicit Mpeg2FrameConstructor(TrackInfo& track);
    void Reset() override;

private:
    /// The most pictures that wait for a time to be placed from.
    static constexpr size_t kMaxUnplaced = 16;

    std::optional<Frame> cut_frame() override;
    /// Gives the waiting pictures their times from `stamped`, the first picture with one.
    void place_unplaced(const Frame& stamped);
    std::optional<Offset> on_start_code(Offset offset, ByteSpan bytes) override;
    bool accept(Frame& frame, size_t picture_offset) override;
    bool describe(ByteSpan frame);

    bool described_ = false;
    bool synchronised_ = false;  ///< A point at which decoding can begin has passed.
    mpeg2::LeadingPictures leading_;
    bool placed_ = false;         ///< A picture with a time has passed since reading began.
    std::deque<Frame> unplaced_;  ///< The pictures before it, which have none
    std::deque<Frame> ready_;
};

}  // namespace kvx
