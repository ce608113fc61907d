/*
 * Makes each plane of an interlaced picture progressive with the method and threshold that were
 * set beforehand. `Process` picks the field to keep from the picture itself and passes the planes
 * one at a time to `deinterlace`. The setters change what later pictures get, while choices made
 * for one picture stay local to it.
 */
#include "media/video/processing/deinterlacing.h"

namespace kvx {

Status Deinterlacing::SetMethod(DeinterlaceMethod method) {
    settings_.method = method;
    // Replaces an earlier threshold, so a custom one has to be set after the method. A default of
    // 0 leaves the old value in place.
    if (const int threshold = default_threshold(method)) settings_.threshold = threshold;
    return Status::kOk;
}

Status Deinterlacing::SetThreshold(int threshold) {
    settings_.threshold = threshold;
    return Status::kOk;
}

Status Deinterlacing::Process(const VideoData& in, VideoData& out) {
    if (in.GetColorFormat() != out.GetColorFormat() || !have_same_size(in, out)) return Status::kOutOfRange;

    // Every named structure has one of these bits, so the top field is kept whichever is shown first.
    constexpr int kTopFieldBits = static_cast<int>(PictureStructure::kTopFieldFirst);
    // Works on a copy, so that falling back to field doubling below does not carry over to the
    // next picture.
    DeinterlaceSettings settings = settings_;
    settings.kept_field = static_cast<int>(in.picture_structure) & kTopFieldBits ? KeptField::kTop : KeptField::kBottom;

    for (int i = 0; i < in.PlaneCount(); ++i) {
        const VideoData::PlaneInfo& plane = in.Planes()[i];
        // Checked plane by plane, so earlier planes may already be written when a later one is
        // refused.
        if (i >= out.PlaneCount() || out.Planes()[i].sample_size != plane.sample_size) return Status::kOutOfRange;
        if (!can_deinterlace(settings.method, plane.sample_size, plane.elements))
            settings.method = DeinterlaceMethod::kFieldDoubling;
        const bool interleaved_chroma = in.GetColorFormat() == ColorFormat::kNv12 && i == 1;
        KVX_TRY(status_of(deinterlace(plane_bytes(in, i), plane_bytes(out, i), settings, interleaved_chroma)));
    }
    return Status::kOk;
}

}  // namespace kvx
