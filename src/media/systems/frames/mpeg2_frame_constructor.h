// Cuts MPEG-1 and MPEG-2 video into pictures, each with the sequence and group headers before it.
#pragma once

#include <optional>

#include "media/mpeg2/headers/leading_pictures.h"
#include "media/mpeg2/headers/mpeg_video_clock.h"
#include "media/mpeg2/headers/picture_boundary.h"
#include "media/mpeg2/headers/sequence_in_force.h"
#include "media/systems/frames/video_frame_constructor.h"

namespace kvx {

class Mpeg2FrameConstructor : public VideoFrameConstructor {
public:
    explicit Mpeg2FrameConstructor(TrackInfo& track);
    void Reset() override;
    void Restate(std::span<uint8_t> bytes) override;

private:
    std::optional<Offset> on_start_code(Offset offset, ByteSpan bytes) override;
    bool accept(Frame& frame, size_t picture_offset) override;
    bool describe(ByteSpan frame);
    /// Where the first header's size is doubted, takes the one that the header opening `frame` settles on.
    void settle_size(ByteSpan frame);
    /// Tells the picture's display time, from temporal_reference within its group (ISO/IEC 13818-2 6.3.9).
    void clock_picture(ByteSpan frame);

    bool described_ = false;
    bool synchronised_ = false;  ///< A point at which decoding can begin has passed.
    mpeg2::LeadingPictures leading_;
    mpeg2::PictureBoundary boundary_;
    /// The first sequence header named no rate: its pictures and the track's header take the one they are read by.
    bool restates_rate_ = false;
    mpeg2::SequenceInForce sequence_;
    bool progressive_sequence_ = true;
    double frame_rate_ = 0;  ///< Of the sequence header in force, which may change it (ISO/IEC 13818-2 6.3.3)
    /// The rate that the track was described with, while the rate of the stamps stands in its place.
    std::optional<double> stated_rate_;
    mpeg2::MpegVideoClock clock_;
};

}  // namespace kvx
