// The stage that makes an interlaced picture progressive.
#pragma once

#include "media/video/processing/plane_deinterlacing.h"
#include "media/video/processing/stage.h"

namespace kvx {

/// From the first plane on that the method does not suit, a field is doubled instead.
class Deinterlacing final : public ProcessingStage {
public:
    KVX_CLASS_IDENTITY(Deinterlacing, BaseCodec);

    /// A method that has a threshold also sets that to its default.
    Status SetMethod(DeinterlaceMethod method);
    Status SetThreshold(int threshold);

private:
    Status Process(const VideoData& in, VideoData& out) override;

    DeinterlaceSettings settings_;
};

}  // namespace kvx
