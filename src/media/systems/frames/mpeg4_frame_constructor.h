// Cuts MPEG-4 Visual into video object planes.
#pragma once

#include "media/systems/frames/video_frame_constructor.h"

namespace kvx {

class Mpeg4FrameConstructor : public VideoFrameConstructor {
public:
    explicit Mpeg4FrameConstructor(TrackInfo& track);
    void Reset() override;

private:
    std::optional<Offset> on_start_code(Offset offset, ByteSpan bytes) override;
    bool accept(Frame& frame, size_t picture_offset) override;

    bool synchronised_ = false;  ///< A sound video object layer header has passed.
};

}  // namespace kvx
