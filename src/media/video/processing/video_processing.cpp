/*
 * Takes a picture through cropping, deinterlacing, colour conversion and resizing, skipping the
 * steps that it does not need. `ProcessFrame` passes on the frame's properties and sets up local
 * views, `RunStages` picks the steps, and `Convert` goes through a second format when there is no
 * direct way. Intermediate pictures live in `stages_` and are used again while their size and
 * format fit. `Close` drops them together with the stages, after which no picture is processed.
 */
#include "media/video/processing/video_processing.h"

#include <algorithm>

namespace kvx {
namespace {

using enum ColorFormat;

/// Where a conversion goes first when there is no direct one.
ColorFormat intermediate_format(ColorFormat source) {
    // The choice depends on the source alone, so the second pass may still find no way to the
    // target. `kBgr565` to `kBgr32` works through `kBgr24`, and `kNv12` to `kBgr24` through
    // `kYuv420`.
    switch (source) {
        case kYuv411:
        case kYuv422a: return kYuv422;
        case kYuv420: return kYv12;
        case kYuv422: return kYuy2;
        case kY411:
        case kY41p: return kYuv411;
        case kYuv444:
        case kBgr32:
        case kBgr565:
        case kBgr555:
        case kBgr444: return kBgr24;
        case kBgr24: return kBgr32;
        case kYuv444a: return kYuv444;
        default: return kYuv420;
    }
}

int sample_size_of(const VideoData& picture) {
    return picture.PlaneCount() > 0 ? picture.Planes()[0].sample_size : 0;
}

/// Gives `buffer` the size of `source`, keeping its memory if it can. A `sample_size` of 0 is the format's own.
Status prepare(VideoData& buffer, const VideoData& source, ColorFormat format, int sample_size) {
    // The buffer size is tested as well, because a description that matches says nothing about
    // memory being there.
    const bool fits = have_same_size(buffer, source) && buffer.GetColorFormat() == format && buffer.BufferSize() > 0 &&
                      (sample_size == 0 || sample_size_of(buffer) == sample_size);
    if (fits) return Status::kOk;
    KVX_TRY(buffer.InitForColorFormat(source.Width(), source.Height(), format, 8 * sample_size));
    return buffer.AllocImage();
}

/// Describes the same samples; a picture of any other format stays as it is.
void view_yv12_as_yuv420(VideoData& view) {
    if (view.GetColorFormat() != kYv12) return;
    // All three are read before any is written back; otherwise plane 1 would be overwritten before
    // it could move to index 2.
    const std::array planes{view.GetPlane(0), view.GetPlane(2), view.GetPlane(1)};
    view.SetColorFormat(kYuv420);
    for (int i = 0; i < std::ssize(planes); ++i) view.SetPlane(planes[i], i);
}

bool is_named(PictureStructure structure) {
    using enum PictureStructure;
    // The range test relies on the order of the enumerators between `kTopField` and `kFrame`.
    return (structure >= kTopField && structure <= kFrame) || structure == kTopFieldFirst ||
           structure == kBottomFieldFirst;
}

}  // namespace

Status VideoProcessing::ProcessFrame(MediaData* in, MediaData* out) {
    VideoData* input = VideoData::DynamicCast(in);
    VideoData* output = VideoData::DynamicCast(out);
    if (!input || !output) return Status::kNullPointer;
    if (!stages_) return Status::kNotInitialized;
    if (input->frame_type >= FrameType::kNone && input->frame_type <= FrameType::kD)
        output->frame_type = input->frame_type;
    // Frame type and times are handed over before the test for data, so the output has them even
    // when `kNeedMoreInput` is returned.
    output->SetTimeStamps(input->StartTime(), input->EndTime());
    if (input->PlaneCount() == 0 || !input->Planes()[0].data) return Status::kNeedMoreInput;

    const bool deinterlaces = params_.deinterlacing_method != DeinterlaceMethod::kNone &&
                              input->picture_structure != PictureStructure::kFrame;
    // A deinterlaced picture is a full frame, whatever the input was. A structure without a name
    // leaves the output's own in place.
    const PictureStructure structure = deinterlaces ? PictureStructure::kFrame : input->picture_structure;
    if (is_named(structure)) output->picture_structure = structure;

    // As views, YV12 and YUV 4:2:0 need no pass between them.
    VideoData source, target;
    // Cropping and the change of format work on these local views, which share the samples but
    // leave the callers' descriptions alone.
    source.ShareFrom(*input);
    source.Crop(params_.crop);
    target.ShareFrom(*output);
    view_yv12_as_yuv420(source);
    view_yv12_as_yuv420(target);
    KVX_TRY(RunStages(source, target, deinterlaces));

    // Marks the input as used up, which happens only after success; a failed call leaves its data
    // size as it was.
    input->SetDataSize(0);
    // At least 1, so that a successful call does not report an empty output.
    output->SetDataSize(output->ImageSize() > 0 ? output->ImageSize() : std::max<size_t>(source.ImageSize(), 1));
    return Status::kOk;
}

Status VideoProcessing::RunStages(VideoData& source, VideoData& target, bool deinterlaces) {
    // The same format with another sample size counts as a conversion too, since the copy has to
    // narrow the samples.
    const bool converts =
        source.GetColorFormat() != target.GetColorFormat() || sample_size_of(source) != sample_size_of(target);
    const bool resizes = !have_same_size(source, target);
    VideoData* picture = &source;

    if (deinterlaces) {
        if (!converts && !resizes) return stages_->deinterlacing.ProcessFrame(picture, &target);
        VideoData& buffer = stages_->deinterlaced;
        KVX_TRY(prepare(buffer, source, source.GetColorFormat(), sample_size_of(source)));
        // `prepare` knows only whole bytes, so 10-bit samples would be described as 16 bits deep.
        // Narrowing would then shift by 8 and turn 1023 into 4 instead of 255. For range-mapped
        // pictures this field carries the coefficient. It is set for each picture, as a buffer
        // that is used again may hold old values.
        for (int i = 0; i < source.PlaneCount(); ++i) buffer.SetPlaneBitDepth(source.Planes()[i].bit_depth, i);
        KVX_TRY(stages_->deinterlacing.ProcessFrame(picture, &buffer));
        picture = &buffer;
    }
    // Also serves a picture that needs no change at all, because equal formats end in a copy.
    if (!resizes) return Convert(*picture, target);
    if (converts) {
        // Has the size of the source, which the conversion demands, and the format and sample size
        // of the target, which resizing demands.
        KVX_TRY(prepare(stages_->converted, source, target.GetColorFormat(), sample_size_of(target)));
        KVX_TRY(Convert(*picture, stages_->converted));
        picture = &stages_->converted;
    }
    return stages_->resizing.ProcessFrame(picture, &target);
}

Status VideoProcessing::Convert(VideoData& source, VideoData& target) {
    const Status direct = stages_->conversion.ProcessFrame(&source, &target);
    // `kNotImplemented` comes before anything is written, so a second attempt can start afresh.
    // Other failures go straight to the caller.
    if (direct != Status::kNotImplemented) return direct;
    KVX_TRY(prepare(stages_->half_converted, source, intermediate_format(source.GetColorFormat()), 0));
    KVX_TRY(stages_->conversion.ProcessFrame(&source, &stages_->half_converted));
    return stages_->conversion.ProcessFrame(&stages_->half_converted, &target);
}

Status VideoProcessing::GetInfo(BaseCodecParams* params) {
    VideoProcessingParams* record = VideoProcessingParams::DynamicCast(params);
    if (!record) return Status::kNullPointer;
    *record = params_;
    return Status::kOk;
}

Status VideoProcessing::SetParams(BaseCodecParams* params) {
    const VideoProcessingParams* record = VideoProcessingParams::DynamicCast(params);
    if (!record) return Status::kNullPointer;
    // Kept even after `Close`, when there are no stages left to pass them to.
    params_ = *record;
    if (!stages_) return Status::kOk;
    stages_->deinterlacing.SetMethod(params_.deinterlacing_method);
    return stages_->resizing.SetMethod(params_.interpolation == Interpolation{} ? Interpolation::kNearest
                                                                                : params_.interpolation);
}

Status VideoProcessing::Close() {
    stages_.reset();
    return Status::kOk;
}

// The stage belongs to this object from the call on: when `kNotInitialized` is returned, it is
// destroyed. With `append` false, later additions come before earlier ones.
Status VideoProcessing::AddStage(std::unique_ptr<BaseCodec> stage, bool append) {
    if (!stages_) return Status::kNotInitialized;
    stages_->added.insert(append ? stages_->added.end() : stages_->added.begin(), std::move(stage));
    return Status::kOk;
}

std::unique_ptr<VideoProcessing> video_processing_new() {
    return std::make_unique<VideoProcessing>();
}

}  // namespace kvx
