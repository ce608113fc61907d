// A decoded still picture.
#pragma once

#include <cstdint>
#include <vector>

#include "api/video_frame.h"
#include "primitives/memory/plane.h"

namespace kovix::codecs::image {

/// Laid out as a frame of its colour format is, top row first.
class BitmapData {
public:
    /// The largest picture that a file of this size is believed to hold.
    static int64_t most_pixels(size_t file_size);
    static bool is_plausible(int64_t width, int64_t height, size_t file_size);

    /// Makes room for zeroed pixels of a plausible size.
    void allocate(int width, int height, int color_format);

    int width() const { return layout_.width; }
    int height() const { return layout_.height; }
    int stride() const { return layout_.planes[0].pitch; }
    int colorFormat() const { return layout_.color_format; }
    const uint8_t* data() const { return pixels_.data(); }

    kvx::Plane<uint8_t> rows() { return {pixels_.data(), stride(), layout_.planes[0].row_bytes(), height()}; }

private:
    FrameLayout layout_;
    std::vector<uint8_t> pixels_;
};

}  // namespace kovix::codecs::image
