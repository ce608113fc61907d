/*
 * Resizes a picture plane by plane between two of the same colour format. `Process` compares the
 * formats and numbers of planes, and `ResizePlane` picks the primitive by sample size and pixel
 * layout. The interpolation set beforehand applies to all planes except those whose pixels are
 * packed into bit fields.
 */
#include "media/video/processing/video_resizing.h"

#include "primitives/resize/plane_resize.h"

namespace kvx {
namespace {

using enum ColorFormat;

/// Each plane has its own factors, so that one whose size is rounded up is filled too.
template <typename T>
PlaneResize whole_plane(Plane<T> src, Plane<T> dst, PixelLayout layout, Interpolation interpolation) {
    // From 10 to 5 pixels across, 4:2:0 chroma goes from 5 to 3 samples. Its own factor of 3/5
    // fills all three, where the picture's 1/2 would reach only 2.5.
    const ImageSize from = layout.size_of(src);
    const ImageSize to = layout.size_of(dst);
    return {{0, 0, from.width, from.height},
            static_cast<double>(to.width) / from.width,
            static_cast<double>(to.height) / from.height,
            interpolation};
}

template <typename T>
PrimitiveStatus resize_pixels(Plane<T> src, Plane<T> dst, PixelLayout layout, Interpolation interpolation) {
    return resize_plane<T>(src, dst, whole_plane(src, dst, layout, interpolation), layout);
}

}  // namespace

Status VideoResizing::SetMethod(Interpolation interpolation) {
    interpolation_ = interpolation;
    return Status::kOk;
}

Status VideoResizing::Process(const VideoData& in, VideoData& out) {
    // The target may have more planes than the source; the extra ones are not written.
    if (in.GetColorFormat() != out.GetColorFormat() || out.PlaneCount() < in.PlaneCount()) return Status::kOutOfRange;
    for (int i = 0; i < in.PlaneCount(); ++i) KVX_TRY(ResizePlane(in, out, i));
    return Status::kOk;
}

Status VideoResizing::ResizePlane(const VideoData& in, VideoData& out, int index) const {
    const VideoData::PlaneInfo& source = in.Planes()[index];
    const VideoData::PlaneInfo& target = out.Planes()[index];
    if (source.sample_size != target.sample_size || source.elements != target.elements) return Status::kOutOfRange;
    const ColorFormat format = in.GetColorFormat();
    // In NV12 chroma a Cb and Cr pair is resized as one pixel, so the two never mix.
    const PixelLayout layout{format == kNv12 && index == 1 ? 2 : source.elements};
    if (source.sample_size > 2 || !layout.valid()) return Status::kUnsupported;

    if (source.sample_size == 2) {
        // Such a pixel holds three components in one number, and averaging would carry bits from
        // one into the next. In 5-6-5, half of 0x0800, the lowest bit of the top field, is 0x0400,
        // the highest bit of green.
        const bool has_bit_fields = format == kBgr565 || format == kBgr555 || format == kBgr444;
        return status_of(resize_pixels(in.GetPlane<uint16_t>(index), out.GetPlane<uint16_t>(index), layout,
                                       has_bit_fields ? Interpolation::kNearest : interpolation_));
    }
    const Plane<uint8_t> src = plane_bytes(in, index);
    const Plane<uint8_t> dst = plane_bytes(out, index);
    // Sizes are counted in pixels of 2 bytes, although chroma is shared by two of them, so this
    // format has a primitive of its own.
    if (format == kYuy2) return status_of(resize_packed422_u8(src, dst, whole_plane(src, dst, {2}, interpolation_)));
    return status_of(resize_pixels(src, dst, layout, interpolation_));
}

std::unique_ptr<VideoResizing> create_video_resizing() {
    return std::make_unique<VideoResizing>();
}

}  // namespace kvx
