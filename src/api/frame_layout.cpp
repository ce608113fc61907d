/*
 * Works out where each plane of a video frame lies in one contiguous buffer. `layout_frame` checks
 * the input and has `layout_plane` place the planes one behind the other; if one plane can't be
 * placed, there is no layout at all. The last functions let a stream's orientation and range flags
 * count only for the formats they apply to.
 */
#include <algorithm>
#include <climits>
#include <cstdint>

#include "api/color_formats.h"
#include "api/stream_info.h"
#include "api/video_frame.h"
#include "primitives/memory/checked_size.h"

namespace kovix::codecs {
namespace {

std::optional<PlaneLayout> layout_plane(const FrameLayout& frame, const kvx::PlaneFormat& cell, int alignment,
                                        int bit_depth, int stride) {
    // The divisions round up: a width of 5 with a divisor of 2 gives 3 units, and 10 bits take 2
    // bytes a sample.
    PlaneLayout plane{.offset = frame.total_size,
                      .width = kvx::ceil_div(frame.width, cell.width_divisor),
                      .height = kvx::ceil_div(frame.height, cell.height_divisor),
                      .sample_size = kvx::ceil_div(bit_depth, 8),
                      .samples_per_unit = cell.elements,
                      .bit_depth = bit_depth,
                      .subsampling_x = cell.width_divisor,
                      .subsampling_y = cell.height_divisor};

    // Below 2^32 bytes a unit and 2^31 units, so that 64 bits hold the row.
    const int64_t unit_bytes = int64_t{plane.sample_size} * plane.samples_per_unit;
    const int64_t row_bytes = unit_bytes * plane.width;
    const int64_t pitch = stride != 0 ? stride : kvx::narrowest_pitch(row_bytes, unit_bytes, alignment, cell);
    // The pitch must hold a whole row, which also refuses a negative stride, and the plane must
    // end within INT_MAX bytes. At offset 0 and 1080 rows the largest pitch is 2147483647 / 1080 =
    // 1988410.
    if (pitch < row_bytes || pitch > (INT_MAX - plane.offset) / plane.height) return std::nullopt;
    plane.pitch = static_cast<int>(pitch);
    return plane;
}

}  // namespace

std::optional<FrameLayout> layout_frame(int width, int height, int color_format, int bit_depth, int stride) {
    const kvx::ColorFormatLayout* format = kvx::find_color_format(map_public_color_format_to_kvx(color_format));
    if (!format) return std::nullopt;
    // Zero asks for the format's own depth and is replaced before the check below, which would
    // refuse it.
    if (bit_depth == 0) bit_depth = format->bit_depth;
    if (width < 1 || height < 1 || bit_depth < 8) return std::nullopt;

    FrameLayout frame{width, height, color_format, format->plane_count, {}};
    for (int i = 0; i < frame.plane_count; ++i) {
        // Takes `total_size` as the plane's offset, so the sum may grow only after the plane is
        // placed.
        const auto plane = layout_plane(frame, format->planes[i], format->pitch_alignment, bit_depth, stride);
        if (!plane) return std::nullopt;
        frame.planes[i] = *plane;
        frame.total_size += plane->size();
    }
    return frame;
}

std::optional<FrameLayout> layout_frame(const VideoStreamInfo& info) {
    return layout_frame(info.frameWidth(), info.frameHeight(), info.colorFormat(), 0, info.stride());
}

bool is_rgb(int color_format) {
    using namespace ColorFormat;
    constexpr int kRgbFormats[] = {BGR32, BGR24, BGR565, BGR555, BGR444, BGRA32};
    return std::ranges::count(kRgbFormats, color_format) > 0;
}

bool is_bottom_up(const VideoStreamInfo& info) {
    // A bottom-up flag on a format outside the RGB list is ignored.
    return info.bottomUp() && is_rgb(info.colorFormat());
}

bool is_full_range(const VideoStreamInfo& info) {
    return full_range_flag(info) && !is_rgb(info.colorFormat());
}

}  // namespace kovix::codecs
