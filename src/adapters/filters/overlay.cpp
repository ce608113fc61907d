/*
 * Blends a picture into video frames through a small patch that covers just the part in view.
 * `set_picture` comes first: it converts the picture to BGRA32, crops it to the frame and stores
 * it as the patch's foreground. `draw` then cuts the same area out of a frame, converts it to
 * BGRA32, composites the foreground over it, converts it back and writes it into the frame. The
 * foreground is kept, so one picture can be drawn on many frames; without a patch, `draw` succeeds
 * and changes nothing.
 */
#include "adapters/filters/overlay.h"

#include <algorithm>
#include <array>

#include "primitives/image/planes.h"

namespace kovix::codecs {
namespace {

using kvx::PrimitiveStatus;

/// The cells of the picture, along one axis, that reach into the frame. All in pixels.
struct VisiblePart {
    // Left out at the picture's start, in whole cells.
    int skipped = 0;
    int position = 0;  ///< In the frame.
    int length = 0;
};

// Both ends are widened to whole cells, so the part may overhang the frame by less than a cell.
// With cells of 2, a picture of 10 at -3 in a frame of 8 skips 2, lands at -1 and keeps 8. At 5 it
// skips nothing and keeps 4, of which the last lies outside. The sums are made in 64 bits, so that
// extreme positions don't overflow.
VisiblePart visible_part(int64_t position, int picture_length, int frame_length, int cell) {
    const int64_t whole_cells = picture_length / cell * cell;
    const int64_t first = std::max<int64_t>(-position, 0) / cell * cell;
    // Past this test some cell reaches into the frame, so the length below is positive.
    if (position >= frame_length || first >= whole_cells) return {};
    const int64_t to_frame_end = kvx::round_up<int64_t>(frame_length, cell) - position;
    const int64_t end = std::min(whole_cells, kvx::round_up(to_frame_end, cell));
    return {static_cast<int>(first), static_cast<int>(position + first), static_cast<int>(end - first)};
}

/// Scales the alpha of BGRA32 pixels that came from a format that has one. The others count as opaque.
void apply_alpha(kvx::Plane<uint8_t> pixels, double alpha, int original_format) {
    const bool has_alpha = original_format == ColorFormat::BGRA32;
    std::array<uint8_t, 256> scaled;
    // The products are cut, not rounded: an opaque pixel at 0.5 gets 127. `alpha` must lie within
    // 0 to 1 for them to fit a byte.
    for (int own = 0; own < 256; ++own) scaled[own] = static_cast<uint8_t>((has_alpha ? own : 255) * alpha);
    for (int y = 0; y < pixels.height; ++y) {
        uint8_t* row = pixels.row(y);
        // The plane's width counts bytes, so the loop starts at the first alpha byte and steps by
        // whole pixels.
        for (int x = kvx::kCompositeAlphaByte; x < pixels.width; x += kvx::kCompositePixelBytes)
            row[x] = scaled[row[x]];
    }
}

/// Where one plane of the patch lies in the frame's plane, in bytes and rows.
struct Placement {
    Placement(int patch_x, int patch_y, Cell cell, kvx::Plane<uint8_t> patch, kvx::Plane<uint8_t> frame)
        : x(patch_x / cell.width * cell.bytes),
          y(patch_y / cell.height),
          left(std::max(-x, 0)),
          right(std::min(patch.width, frame.width - x)) {}

    // Negative where the patch begins before the frame's left or top edge.
    int x, y;
    // A patch 4 bytes wide at x = 5 in a row of 8 has `left` 0 and `right` 3; at x = -1 it has 1
    // and 4.
    int left, right;  ///< The bytes of a row of the patch that are inside the frame.
};

}  // namespace

kvx::CompositeOperation overlay_mode_to_kvx(int mode) {
    switch (mode) {
        case OverlayMode::In: return kvx::CompositeOperation::kIn;
        case OverlayMode::Out: return kvx::CompositeOperation::kOut;
        case OverlayMode::Atop: return kvx::CompositeOperation::kAtop;
        case OverlayMode::Xor: return kvx::CompositeOperation::kXor;
        case OverlayMode::Plus: return kvx::CompositeOperation::kPlus;
        // A mode without a case of its own is drawn as `kOver` rather than refused.
        default: return kvx::CompositeOperation::kOver;
    }
}

// Each converter reads the format of a work frame, so `cut_out` must be declared before `to_bgra`,
// and `background` before `from_bgra`: members are initialised in the order of their declaration.
Overlay::Patch::Patch(int x, int y, int width, int height, int color_format)
    : x(x),
      y(y),
      cut_out(width, height, color_format),
      foreground(width, height, ColorFormat::BGRA32),
      background(width, height, ColorFormat::BGRA32),
      to_bgra(cut_out.format(), ColorFormat::BGRA32),
      from_bgra(background.format(), color_format) {}

PrimitiveStatus Overlay::set_picture(const FrameFormat& format, const kvx::ConstImageView& picture) {
    // Dropped first, so that after a failure, or with a picture out of view, `draw` doesn't show
    // the previous one.
    patch_.reset();
    WorkFrame converted(format.width, format.height, ColorFormat::BGRA32);
    const PrimitiveStatus status = FrameConverter(format, ColorFormat::BGRA32).convert(picture, converted.view());
    if (status != PrimitiveStatus::kOk) return status;

    const Cell cell = frame_.largest_cell();
    // Such a picture has no whole cell, and `visible_part` would report it as merely out of view.
    if (format.width < cell.width || format.height < cell.height) return PrimitiveStatus::kBadSize;
    const VisiblePart columns = visible_part(settings_.x, format.width, frame_.width, cell.width);
    const VisiblePart rows = visible_part(settings_.y, format.height, frame_.height, cell.height);
    if (columns.length == 0 || rows.length == 0) return PrimitiveStatus::kOk;

    patch_.emplace(columns.position, rows.position, columns.length, rows.length, frame_.color_format);
    const kvx::Plane<uint8_t> visible =
        converted.view().planes[0].window(columns.skipped * kvx::kCompositePixelBytes, rows.skipped,
                                          columns.length * kvx::kCompositePixelBytes, rows.length);
    // Scaled once here, not at each `draw`. The original format is passed because the converted
    // pixels no longer tell whether their alpha was the picture's own.
    apply_alpha(visible, settings_.foreground_alpha, format.color_format);
    // `visible` points into `converted`, which ends with this call, so the pixels are copied into
    // the patch.
    return kvx::copy_plane_u8(visible, patch_->foreground.view().planes[0]);
}

PrimitiveStatus Overlay::draw(const kvx::ImageView& frame) {
    if (!patch_) return PrimitiveStatus::kOk;
    const kvx::ImageView background = patch_->background.view();
    const kvx::Plane<uint8_t> pixels = background.planes[0];

    // From here to `put_back` the work is done in the patch alone, so a conversion or blend that
    // fails leaves the frame as it was.
    cut_out(frame);
    // The matrices between YCbCr and RGB are those of video range.
    static const kvx::RangeConversion to_video_range(true), to_full_range(false);
    const FrameFormat& patch_format = patch_->cut_out.format();
    if (settings_.full_range)
        patch_format.convert_range(to_video_range, patch_->cut_out.view(), patch_->cut_out.view());
    PrimitiveStatus status = patch_->to_bgra.convert(patch_->cut_out.view(), background);
    if (status != PrimitiveStatus::kOk) return status;

    // This must follow the conversion, which writes the pixels of `background` anew for each
    // frame.
    apply_alpha(pixels, settings_.background_alpha, frame_.color_format);
    // The result replaces the background in place, ready for the way back.
    status = kvx::alpha_composite_u8c4(patch_->foreground.view().planes[0], pixels, pixels, settings_.operation);
    if (status != PrimitiveStatus::kOk) return status;

    status = patch_->from_bgra.convert(background, patch_->cut_out.view());
    if (status != PrimitiveStatus::kOk) return status;
    // The samples return to full range before they rejoin a frame whose other samples are in it.
    if (settings_.full_range) patch_format.convert_range(to_full_range, patch_->cut_out.view(), patch_->cut_out.view());
    put_back(frame);
    return status;
}

// Where the patch overhangs, the frame's edge is repeated: those samples share their chroma with visible ones.
void Overlay::cut_out(const kvx::ImageView& frame) {
    for (int i = 0; i < frame_.plane_count; ++i) {
        const kvx::Plane<uint8_t> patch = patch_->cut_out.view().planes[i];
        const Cell cell = frame_.cell(i);
        const Placement place(patch_->x, patch_->y, cell, patch, frame.planes[i]);
        for (int y = 0; y < patch.height; ++y) {
            // Clamping repeats the top or bottom row where the patch reaches beyond the frame.
            const uint8_t* source = frame.planes[i].row(std::clamp(place.y + y, 0, frame.planes[i].height - 1));
            uint8_t* row = patch.row(y);
            std::copy(source + (place.x + place.left), source + (place.x + place.right), row + place.left);
            // Each byte is taken one cell further in, so it gets a sample of its own kind: with
            // cells of 4 bytes, byte 3 copies byte 7. Going outwards from the visible part means
            // that the byte read is already filled.
            for (int x = place.left - 1; x >= 0; --x) row[x] = row[x + cell.bytes];
            for (int x = place.right; x < patch.width; ++x) row[x] = row[x - cell.bytes];
        }
    }
}

void Overlay::put_back(const kvx::ImageView& frame) {
    for (int i = 0; i < frame_.plane_count; ++i) {
        const kvx::Plane<uint8_t> patch = patch_->cut_out.view().planes[i];
        // The same placement as in `cut_out`, so the bytes go back to where they came from.
        const Placement place(patch_->x, patch_->y, frame_.cell(i), patch, frame.planes[i]);
        // Overhanging rows are left out: a patch of 4 rows at y = 5 in a plane of 8 writes rows 5
        // to 7 and drops its last.
        for (int y = std::max(-place.y, 0); y < std::min(patch.height, frame.planes[i].height - place.y); ++y) {
            std::copy(patch.row(y) + place.left, patch.row(y) + place.right,
                      &frame.planes[i].at(place.x + place.left, place.y + y));
        }
    }
}

}  // namespace kovix::codecs
