#include <algorithm>
#include <climits>
#include <cstdint>

#include "api/video_frame.h"
#include "primitives/memory/checked_size.h"

namespace kovix::codecs {
namespace {

struct PlaneShape {
    int subsampling_x = 1;
    int subsampling_y = 1;
    int samples_per_unit = 1;
    int alignment_factor = 1;
};

struct FormatShape {
    int color_format;
    int bit_depth;
    int alignment;  ///< The least that a pitch is rounded up to.
    int plane_count;
    PlaneShape planes[FrameLayout::kMaxPlanes];
};

constexpr PlaneShape kFull{1, 1};
constexpr PlaneShape kHalfWidth{2, 1};
constexpr PlaneShape kHalfBoth{2, 2};

constexpr FormatShape kFormats[] = {
    {ColorFormat::YV12, 8, 1, 3, {{1, 1, 1, 2}, kHalfBoth, kHalfBoth}},
    {ColorFormat::NV12, 8, 2, 2, {kFull, {1, 2}}},
    {ColorFormat::YUY2, 8, 2, 1, {{2, 1, 4}}},
    {ColorFormat::UYVY, 8, 2, 1, {{2, 1, 4}}},
    {ColorFormat::YUV411, 8, 1, 3, {kFull, {4, 1}, {4, 1}}},
    {ColorFormat::YUV420, 8, 1, 3, {kFull, kHalfBoth, kHalfBoth}},
    {ColorFormat::YUV422, 8, 1, 3, {kFull, kHalfWidth, kHalfWidth}},
    {ColorFormat::YUV444, 8, 1, 3, {kFull, kFull, kFull}},
    {ColorFormat::Y411, 8, 2, 1, {{4, 1, 6}}},
    {ColorFormat::Y41P, 8, 2, 1, {{8, 1, 12}}},
    {ColorFormat::BGR32, 8, 1, 1, {{1, 1, 4}}},
    {ColorFormat::BGR24, 8, 4, 1, {{1, 1, 3}}},
    {ColorFormat::BGR565, 16, 2, 1, {kFull}},
    {ColorFormat::BGR555, 16, 2, 1, {kFull}},
    {ColorFormat::BGR444, 16, 2, 1, {kFull}},
    {ColorFormat::GRAY, 8, 1, 1, {kFull}},
    {ColorFormat::YUV420A, 8, 1, 4, {kFull, kHalfBoth, kHalfBoth, kFull}},
    {ColorFormat::YUV422A, 8, 1, 4, {kFull, kHalfWidth, kHalfWidth, kFull}},
    {ColorFormat::YUV444A, 8, 1, 4, {kFull, kFull, kFull, kFull}},
    {ColorFormat::YVU9, 8, 1, 3, {kFull, {4, 4}, {4, 4}}},
    {ColorFormat::BGRA32, 8, 1, 1, {{1, 1, 4}}},
};

std::optional<PlaneLayout> layout_plane(const FrameLayout& frame, PlaneShape shape, int alignment, int bit_depth,
                                        int stride) {
    PlaneLayout plane{.offset = frame.total_size,
                      .width = kvx::ceil_div(frame.width, shape.subsampling_x),
                      .height = kvx::ceil_div(frame.height, shape.subsampling_y),
                      .sample_size = kvx::ceil_div(bit_depth, 8),
                      .samples_per_unit = shape.samples_per_unit,
                      .bit_depth = bit_depth,
                      .subsampling_x = shape.subsampling_x,
                      .subsampling_y = shape.subsampling_y};

    // Below 2^32 bytes a unit and 2^31 units, so that 64 bits hold the row.
    const int64_t unit_bytes = int64_t{plane.sample_size} * plane.samples_per_unit;
    const int64_t row_bytes = unit_bytes * plane.width;
    const int64_t granule = std::max<int64_t>(unit_bytes, alignment) * shape.alignment_factor;
    const int64_t pitch = stride != 0 ? stride : (row_bytes + granule - 1) / granule * granule;
    if (pitch < row_bytes || pitch > (INT_MAX - plane.offset) / plane.height) return std::nullopt;
    plane.pitch = static_cast<int>(pitch);
    return plane;
}

}  // namespace

std::optional<FrameLayout> layout_frame(int width, int height, int color_format, int bit_depth, int stride) {
    const auto* format = std::ranges::find(kFormats, color_format, &FormatShape::color_format);
    if (format == std::end(kFormats)) return std::nullopt;
    if (bit_depth == 0) bit_depth = format->bit_depth;
    if (width < 1 || height < 1 || bit_depth < 8) return std::nullopt;

    FrameLayout frame{width, height, color_format, format->plane_count, {}};
    for (int i = 0; i < frame.plane_count; ++i) {
        const auto plane = layout_plane(frame, format->planes[i], format->alignment, bit_depth, stride);
        if (!plane) return std::nullopt;
        frame.planes[i] = *plane;
        frame.total_size += plane->size();
    }
    return frame;
}

std::optional<FrameLayout> layout_frame(const VideoStreamInfo& info) {
    return layout_frame(info.frameWidth(), info.frameHeight(), info.colorFormat(), 0, info.stride());
}

bool is_bottom_up(const VideoStreamInfo& info) {
    using namespace ColorFormat;
    constexpr int kRgbFormats[] = {BGR32, BGR24, BGR565, BGR555, BGR444, BGRA32};
    return info.bottomUp() && std::ranges::count(kRgbFormats, info.colorFormat()) > 0;
}

}  // namespace kovix::codecs
