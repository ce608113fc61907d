// The stage that scales a picture, corner to corner, into another of the same colour format.
#pragma once

#include <memory>

#include "media/video/processing/stage.h"
#include "primitives/resize/resize_types.h"

namespace kvx {

class VideoResizing final : public ProcessingStage {
public:
    KVX_CLASS_IDENTITY(VideoResizing, BaseCodec);

    /// 16-bit RGB pixels can't be interpolated, and always take the nearest.
    Status SetMethod(Interpolation interpolation);

private:
    Status Process(const VideoData& in, VideoData& out) override;
    Status ResizePlane(const VideoData& in, VideoData& out, int index) const;

    Interpolation interpolation_ = Interpolation::kNearest;
};

std::unique_ptr<VideoResizing> create_video_resizing();

}  // namespace kvx
