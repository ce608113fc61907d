// A frame on its way out of the decoder, with what the stream said about it.
#pragma once

#include <memory>
#include <vector>

#include "media/core/color_format.h"
#include "media/core/media_data.h"
#include "media/core/stream_records.h"
#include "media/h264/nal_unit.h"
#include "media/h264dec/pictures/frame.h"

namespace kvx::h264 {

struct OutputPicture {
    std::shared_ptr<const Frame> frame;  ///< Null for a picture that was skipped; it still takes its time.
    std::shared_ptr<const Frame> alpha;  ///< The auxiliary picture, if there is one.
    std::shared_ptr<const Sps> sps;
    /// The time that came with the picture, until it leaves the picture buffer: from then on the one it is shown at.
    double time = kNoTime;
    bool timed = false;              ///< Whether `time` is the one it is shown at.
    FrameType type = FrameType::kI;  ///< The highest among its slices.
    PictureStructure structure = PictureStructure::kFrame;
    /// Also known for frames that don't say how they are to be shown: progressive for one whose fields are shown at
    /// once.
    InterlaceType field_order = InterlaceType::kTopFieldFirst;
    std::vector<uint8_t> user_data;

    bool complete() const { return (!frame || frame->progress.complete()) && (!alpha || alpha->progress.complete()); }
};

}  // namespace kvx::h264
