// Cuts H.261 and H.263 at the picture start codes that lie on byte boundaries.
#pragma once

#include "media/systems/frames/video_frame_constructor.h"

namespace kvx {

class H26xFrameConstructor : public VideoFrameConstructor {
public:
    /// The track's type says which of the two it is.
    explicit H26xFrameConstructor(TrackInfo& track);
    void Reset() override;

private:
    size_t find_code(ByteSpan bytes) const override;
    std::optional<Offset> on_start_code(Offset offset, ByteSpan bytes) override;
    bool accept(Frame& frame, size_t picture_offset) override;

    bool is_h261_;
    bool synchronised_ = false;  ///< A picture header that tells the format has passed.
};

}  // namespace kvx
