// The layout of uncompressed pictures in a sample's buffer: as a plain value for components, and as the public frame.
#pragma once

#include <array>
#include <optional>

#include "corvana/video_frame.h"

namespace kovix::codecs {

/// The fields have the meaning that `PlaneInfo` gives them.
struct PlaneLayout {
    int offset = 0;  ///< Bytes from the start of the picture.
    int width = 0;
    int height = 0;
    int sample_size = 0;
    int samples_per_unit = 0;
    int bit_depth = 0;
    int pitch = 0;
    int subsampling_x = 0;
    int subsampling_y = 0;

    int row_bytes() const { return width * samples_per_unit * sample_size; }
    int size() const { return pitch * height; }
    bool operator==(const PlaneLayout&) const = default;
};

struct FrameLayout {
    static constexpr int kMaxPlanes = 4;

    int width = 0;
    int height = 0;
    int color_format = ColorFormat::Unknown;
    int plane_count = 0;
    std::array<PlaneLayout, kMaxPlanes> planes;
    int total_size = 0;

    bool operator==(const FrameLayout&) const = default;
};

/// The arguments and refusals are those of `VideoFrame::init`.
std::optional<FrameLayout> layout_frame(int width, int height, int color_format, int bit_depth = 0, int stride = 0);

/// The layout of the frames that a description describes.
std::optional<FrameLayout> layout_frame(const VideoStreamInfo& info);

/// Whether the pixels are of B, G and R, and perhaps A.
bool is_rgb(int color_format);
/// Whether the last row comes first. A description's flag counts for the RGB formats only.
bool is_bottom_up(const VideoStreamInfo& info);
/// Whether the pictures are YCbCr or grey of full range (`full_range_flag`), which counts for all but the RGB formats.
bool is_full_range(const VideoStreamInfo& info);

Ref<VideoFrame> create_video_frame();

}  // namespace kovix::codecs
