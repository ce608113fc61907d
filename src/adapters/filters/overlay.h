// Composites a still picture onto frames. The part of a frame under the picture, the patch, is cut out, converted to
// BGRA32, blended, converted back and put in its place again.
#pragma once

#include "adapters/filters/frame_converter.h"
#include "api/component_params.h"
#include "primitives/image/composite.h"

namespace kovix::codecs {

/// Any unknown `OverlayMode` is over.
kvx::CompositeOperation overlay_mode_to_kvx(int mode);

struct OverlaySettings {
    int x = 0;  ///< Of the picture's top left corner, anywhere inside or outside the frame.
    int y = 0;
    double foreground_alpha = 1;  ///< 0 to 1.
    double background_alpha = 1;
    kvx::CompositeOperation operation = kvx::CompositeOperation::kOver;
    bool full_range = false;  ///< Of the frames, which are blended in RGB by way of video range.
};

class Overlay {
public:
    Overlay(const FrameFormat& frame, const OverlaySettings& settings) : frame_(frame), settings_(settings) {}

    /// Keeps a copy of the picture. Columns and rows at its end that don't fill a cell of the frame are left out.
    kvx::PrimitiveStatus set_picture(const FrameFormat& format, const kvx::ConstImageView& picture);

    /// Changes no byte of a cell that the picture doesn't reach.
    kvx::PrimitiveStatus draw(const kvx::ImageView& frame);

private:
    /// All of the patch's size.
    struct Patch {
        Patch(int x, int y, int width, int height, int color_format);

        int x, y;  ///< In the frame, which it may overhang to complete a cell.
        WorkFrame cut_out, foreground, background;
        FrameConverter to_bgra, from_bgra;
    };

    void cut_out(const kvx::ImageView& frame);
    void put_back(const kvx::ImageView& frame);

    FrameFormat frame_;
    OverlaySettings settings_;
    std::optional<Patch> patch_;  ///< None when the picture misses the frame.
};

}  // namespace kovix::codecs
