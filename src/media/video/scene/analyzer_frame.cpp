/*
 * Keeps a copy of a picture, shrinks its top field into a small luma plane, and measures how it
 * differs from an earlier picture. Load has to come first, as it fills the copy and the reduced
 * plane that both analyses read. An analysis then sets the statistics, the scene flag and the
 * field structure, which Export passes on in part. The scene is judged on the reduced plane, but
 * interlacing on the full copy, whole and by fields.
 */
#include "media/video/scene/analyzer_frame.h"

#include <algorithm>

#include "primitives/image/planes.h"
#include "primitives/resize/plane_resize.h"

namespace kvx {
namespace {

constexpr int kRowAlignment = 64;

/// The measures of a luma plane and of its fields. Rows of one field are more alike when the fields differ in time.
struct FieldTest {
    explicit FieldTest(Plane<const uint8_t> luma)
        : frame(analyze_intra(luma)), top(analyze_intra(field(luma, 0))), bottom(analyze_intra(field(luma, 1))) {}

    // Both fields get height / 2 rows, so that an odd height doesn't give one of them more: 5 rows
    // make 2 and 2.
    static Plane<const uint8_t> field(Plane<const uint8_t> luma, int parity) {
        return luma.field(parity).window(0, 0, luma.width, luma.height / 2);
    }

    SceneAnalyzerStats frame, top, bottom;
};

/// The width that the common picture widths are analysed at, and the divisor of their height.
struct AnalysisScale {
    int picture_width;
    int width;
    int height_divisor;
};

constexpr AnalysisScale kAnalysisScales[] = {
    {640, 320, 2}, {704, 352, 2},  {720, 360, 2},  {768, 384, 2},
    {960, 320, 3}, {1280, 320, 3}, {1440, 360, 4}, {1920, 320, 4},
};

// The table goes by width alone, and the height follows: 1920x1080 gives 320x270, while a width of
// 848 isn't listed and gives 320x240 whatever the height.
ImageSize unrounded_analysis_size(ImageSize picture) {
    for (const AnalysisScale& scale : kAnalysisScales)
        if (scale.picture_width == picture.width) return {scale.width, picture.height / scale.height_divisor};
    return picture.width > 352 ? ImageSize{320, 240} : picture;
}

}  // namespace

ImageSize analysis_size(ImageSize picture) {
    const ImageSize size = unrounded_analysis_size(picture);
    // Rounded down to blocks of 4 samples: 270 rows become 268, and a side below 4 becomes 0,
    // which Reduce rejects.
    return {size.width / 4 * 4, size.height / 4 * 4};
}

bool SceneAnalyzerFrame::accepts(ColorFormat format) {
    using enum ColorFormat;
    return format == kYv12 || format == kNv12 || format == kYuv420 || format == kYuv422 || format == kYuv444;
}

Status SceneAnalyzerFrame::Load(const VideoData& input, FieldMode field_mode) {
    if (!accepts(input.GetColorFormat()) || input.PlaneCount() == 0 || input.Planes()[0].bit_depth != 8)
        return Status::kOutOfRange;
    KVX_TRY(Copy(input));
    KVX_TRY(Reduce());
    tests_fields_ = field_mode != FieldMode::kProgressive;
    structure = {field_mode, field_mode};
    return Status::kOk;
}

Status SceneAnalyzerFrame::Copy(const VideoData& input) {
    const bool fits = picture_.BufferSize() > 0 && picture_.GetColorFormat() == input.GetColorFormat() &&
                      picture_.Width() == input.Width() && picture_.Height() == input.Height();
    // The memory is kept while format and size stay the same, so a new picture overwrites what an
    // earlier Export gave a view of.
    if (!fits) {
        picture_.SetAlignment(kRowAlignment);
        KVX_TRY(picture_.InitForColorFormat(input.Width(), input.Height(), input.GetColorFormat()));
        KVX_TRY(picture_.AllocImage());
    }
    for (int i = 0; i < picture_.PlaneCount(); ++i)
        if (failed(copy_plane_u8(input.GetPlane(i), picture_.GetPlane(i)))) return Status::kOutOfRange;
    return picture_.SetTimeStamps(input.StartTime(), input.EndTime());
}

// Only the top field, so that the combs of interlaced motion don't count as activity.
Status SceneAnalyzerFrame::Reduce() {
    const Plane<const uint8_t> field = FieldTest::field(picture_.GetPlane(0), 0);
    const ImageSize size = analysis_size({picture_.Width(), picture_.Height()});
    // Also keeps the divisions below from a zero width or height.
    if (size.empty() || field.height == 0) return Status::kOutOfRange;

    // The motion search may read this far past the end of a row when the plane serves as a
    // reference.
    const int stride = size.width + kSearchOverreach;
    reduced_memory_.resize(static_cast<size_t>(stride) * size.height);
    reduced_ = {reduced_memory_.data(), stride, size.width, size.height};
    // The two scales differ, as a field has half the rows: a 1920x1080 picture goes from 1920x540
    // to 320x268, by 1/6 and about 0.496.
    const PlaneResize request{{0, 0, field.width, field.height},
                              static_cast<double>(size.width) / field.width,
                              static_cast<double>(size.height) / field.height,
                              Interpolation::kCubic};
    return resize_plane(field, reduced_, request) == PrimitiveStatus::kOk ? Status::kOk : Status::kFailed;
}

void SceneAnalyzerFrame::Export(VideoData& output) const {
    output.ShareFrom(picture_);
    output.frame_type = frame_type;
    switch (structure.decided) {
        case FieldMode::kTopFieldFirst: output.picture_structure = PictureStructure::kTopFieldFirst; break;
        case FieldMode::kBottomFieldFirst: output.picture_structure = PictureStructure::kBottomFieldFirst; break;
        default: output.picture_structure = PictureStructure::kFrame;
    }
}

void SceneAnalyzerFrame::AnalyzeIntra() {
    stats = analyze_intra(reduced_);
    scene_change = true;
    if (!tests_fields_) return;
    const FieldTest test(picture_.GetPlane(0));
    // Sums can be compared directly, since the fields together cover the frame's rows: 900 against
    // 400 + 450 keeps the requested structure, 850 doesn't.
    if (test.frame.activity_sum <= test.top.activity_sum + test.bottom.activity_sum) structure = {};
}

void SceneAnalyzerFrame::AnalyzeInter(const SceneAnalyzerFrame& reference, const SceneHistory& history) {
    // Planes of different sizes can't be compared block by block, so such a picture opens a scene.
    if (reference.reduced_.width != reduced_.width || reference.reduced_.height != reduced_.height)
        return AnalyzeIntra();
    stats = analyze_inter(reference.reduced_, reduced_);
    scene_change = history.is_scene_change(reference.stats, stats);
    if (!tests_fields_) return;

    const FieldTest test(picture_.GetPlane(0));
    // The fields' average is rounded up at a half: activities of 8 and 9 give 9, so a frame
    // activity of 10 looks interlaced. Otherwise the picture inherits its reference's request but
    // clears its own, so a progressive picture that refers to a progressive one is decided as a
    // frame.
    if (test.frame.activity() > (test.top.activity() + test.bottom.activity() + 1) / 2) {
        structure.decided = structure.requested;
    } else {
        // One still picture doesn't interrupt the field coding of an interlaced scene.
        structure = {.decided = scene_change ? FieldMode::kProgressive : reference.structure.requested};
    }
}

}  // namespace kvx
