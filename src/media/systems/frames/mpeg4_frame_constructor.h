// Cuts MPEG-4 Visual into video object planes.
#pragma once

#include <optional>

#include "media/mpeg4/headers/video_object_layer.h"
#include "media/mpeg4/headers/vop_clock.h"
#include "media/systems/frames/video_frame_constructor.h"

namespace kvx {

class Mpeg4FrameConstructor : public VideoFrameConstructor {
public:
    explicit Mpeg4FrameConstructor(TrackInfo& track);
    void DropUnparsedData() override;
    void Reset() override;

private:
    std::optional<Offset> on_start_code(Offset offset, ByteSpan bytes) override;
    bool accept(Frame& frame, size_t picture_offset) override;
    /// Tells the plane's display time. Where the layer states no fixed rate, the planes' times give it: the least step
    /// from one plane's time to the next one's, in decoding order, is a frame period (ISO/IEC 14496-2 6.3.5).
    void clock_plane(ByteSpan plane);

    /// Where the user data behind the open frame's VOP begin, which the next unit takes if a header follows them.
    std::optional<Offset> user_data_;
    bool synchronised_ = false;  ///< A sound video object layer header has passed.
    bool described_ = false;     ///< The track has its description from the first, which a reset keeps.
    std::optional<mpeg4::VideoObjectLayer> layer_;
    mpeg4::VopClock clock_;
    /// Between the planes' times, in units of vop_time_increment_resolution.
    LeastStep least_step_;
};

}  // namespace kvx
