/*
 * Describes how a stream's frames lie in memory and turns raw memory into plane views for the
 * primitives. `FrameFormat::of` builds the description, `view` applies it to a frame, and `cell`
 * and `sample_roles` tell how a plane's bytes may be cut and what they hold. `WorkFrame` pairs
 * such a format with memory of its own.
 */
#include "adapters/filters/frame_view.h"

#include <algorithm>
#include <new>

#include "primitives/memory/checked_size.h"

namespace kovix::codecs {

std::optional<FrameFormat> FrameFormat::of(const VideoStreamInfo& info) {
    const std::optional<FrameLayout> layout = layout_frame(info);
    if (!layout) return std::nullopt;
    const FrameFormat format{*layout, is_bottom_up(info)};
    // An odd NV12 row has one byte of chroma more than it has pixels.
    const bool lacks_last_cr =
        format.has_interleaved_chroma(1) && format.planes[1].pitch < format.width + int64_t{format.width % 2};
    // A frame 5 pixels wide needs three Cb and Cr pairs, 6 bytes, so a chroma pitch of 5 is
    // refused and one of 6 passes.
    return lacks_last_cr ? std::nullopt : std::optional(format);
}

std::span<const kvx::SampleRole> FrameFormat::sample_roles(int plane) const {
    using enum kvx::SampleRole;
    static constexpr kvx::SampleRole kLumaRow[] = {kLuma}, kChromaRow[] = {kChroma}, kYuy2[] = {kLuma, kChroma},
                                     kUyvy[] = {kChroma, kLuma},
                                     kY411[] = {kChroma, kLuma, kLuma, kChroma, kLuma, kLuma},
                                     kY41p[] = {kChroma, kLuma, kChroma, kLuma, kChroma, kLuma,
                                                kLuma,   kLuma, kLuma,   kLuma, kLuma,   kLuma};
    using namespace ColorFormat;
    switch (color_format) {
        // The packed formats have a single plane, so `plane` isn't looked at for them. A pattern
        // covers one whole group and repeats along the row.
        case YUY2: return kYuy2;
        case UYVY: return kUyvy;
        case Y411: return kY411;
        case Y41P: return kY41p;
        case YV12:
        case NV12:
        case YUV411:
        case YUV420:
        case YUV422:
        case YUV444:
        case GRAY:
        case YVU9:
        case YUV420A:
        case YUV422A:
        case YUV444A:
            if (plane == 0) return kLumaRow;
            if (plane < 3) return kChromaRow;
            // The fourth plane is alpha; without roles, `convert_range` passes over it.
            return {};
        default: return {};
    }
}

void FrameFormat::convert_range(const kvx::RangeConversion& conversion, const kvx::ConstImageView& from,
                                const kvx::ImageView& to) const {
    for (int plane = 0; plane < plane_count; ++plane) {
        const std::span<const kvx::SampleRole> roles = sample_roles(plane);
        if (!roles.empty()) conversion.convert(from.planes[plane], to.planes[plane], roles);
    }
}

kvx::ImageView FrameFormat::view(uint8_t* memory) const {
    kvx::ImageView image{width, height};
    for (int i = 0; i < plane_count; ++i) {
        // Rounding up keeps the last cell whole: with cells of 2 bytes, a row of 5 bytes becomes
        // 6.
        const int row_bytes = kvx::round_up(planes[i].row_bytes(), cell(i).bytes);
        const kvx::Plane<uint8_t> plane{memory + planes[i].offset, planes[i].pitch, row_bytes, planes[i].height};
        // Flipping makes row 0 the top row in either order, so code that uses the view needn't
        // know how the frame is stored.
        image.planes[i] = bottom_up ? plane.flipped() : plane;
    }
    return image;
}

std::optional<kvx::ConstImageView> FrameFormat::view(std::span<const kvx::Plane<const uint8_t>> picture,
                                                     const FrameLayout& layout) const {
    const bool same_layout = layout == static_cast<const FrameLayout&>(*this);
    // The planes are taken over as they are, without flipping, so a bottom-up format can't be
    // served here.
    if (!same_layout || bottom_up || std::ssize(picture) != plane_count) return std::nullopt;
    kvx::ConstImageView image{width, height};
    for (int i = 0; i < plane_count; ++i) {
        // A row that ends inside a cell would be read on into the bytes behind it, which differ.
        if (picture[i].width != kvx::round_up(planes[i].row_bytes(), cell(i).bytes)) return std::nullopt;
        image.planes[i] = picture[i];
    }
    return image;
}

Cell FrameFormat::cell(int plane) const {
    // Cb and Cr must move together, so the cell is a pair of bytes that covers 2 by 2 pixels.
    if (has_interleaved_chroma(plane)) return {2, 2, 2};
    const PlaneLayout& layout = planes[plane];
    return {layout.subsampling_x, layout.subsampling_y, layout.samples_per_unit * layout.sample_size};
}

Cell FrameFormat::largest_cell() const {
    // Plane 1 is the first chroma plane where there are several; a format with one plane falls
    // back to plane 0.
    return cell(std::min(1, plane_count - 1));
}

WorkFrame::WorkFrame(int width, int height, int color_format) {
    const std::optional<FrameLayout> layout = layout_frame(width, height, color_format);
    // `layout_frame` gives nothing for a size or format that it can't lay out, and a constructor
    // has no status to return.
    if (!layout) throw std::bad_alloc();
    format_ = {*layout};
    // `resize` also clears the memory, so padding between rows holds zeros rather than stray
    // bytes.
    memory_.resize(layout->total_size);
}

}  // namespace kovix::codecs
