// Turns a picture into one of another colour format and size: cropping, deinterlacing, colour conversion and resizing,
// in that order and each only when it is called for. The last of them writes straight into the caller's picture.
#pragma once

#include <memory>
#include <vector>

#include "media/video/processing/color_space_conversion.h"
#include "media/video/processing/deinterlacing.h"
#include "media/video/processing/video_resizing.h"

namespace kvx {

struct VideoProcessingParams : BaseCodecParams {
    KVX_CLASS_IDENTITY(VideoProcessingParams, BaseCodecParams);

    Interpolation interpolation{};  ///< Unset, it is the nearest sample.
    DeinterlaceMethod deinterlacing_method = DeinterlaceMethod::kNone;
    VideoData::Rectangle crop;  ///< One that doesn't lie in the input is ignored.
};

/// Usable without `Init`.
class VideoProcessing final : public BaseCodec {
public:
    KVX_CLASS_IDENTITY(VideoProcessing, BaseCodec);

    Status Init(BaseCodecParams* params) override { return SetParams(params); }
    /// Both are `VideoData`, and `out` already has its format, size and memory. `kNotImplemented` when two passes don't
    /// lead from one colour format to the other.
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    /// For good.
    Status Close() override;
    Status Reset() override { return Status::kOk; }
    Status SetParams(BaseCodecParams* params) override;

    /// Keeps a stage of the caller's until `Close`, behind the others or in front. No picture passes through it.
    Status AddStage(std::unique_ptr<BaseCodec> stage, bool append);

private:
    /// The stages, and for each the picture that takes its result unless it is the last.
    struct Stages {
        Deinterlacing deinterlacing;
        ColorSpaceConversion conversion;
        VideoResizing resizing;
        VideoData deinterlaced, half_converted, converted;
        std::vector<std::unique_ptr<BaseCodec>> added;
    };

    Status RunStages(VideoData& source, VideoData& target, bool deinterlaces);
    Status Convert(VideoData& source, VideoData& target);

    VideoProcessingParams params_;
    std::unique_ptr<Stages> stages_ = std::make_unique<Stages>();
};

std::unique_ptr<VideoProcessing> video_processing_new();

}  // namespace kvx
