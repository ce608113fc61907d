#include "adapters/pictures/bitmap.h"

#include <algorithm>

namespace kovix::codecs::image {
namespace {

constexpr int64_t kMostPixels = int64_t{1} << 28;
/// Run lengths and fax codes have no useful bound, so any file may claim this many.
constexpr int64_t kPixelsOfAnyFile = int64_t{1} << 24;
/// Deflate expands a byte to at most 1032, each of which may be eight pixels.
constexpr int64_t kMostPixelsPerByte = 1032 * 8;

}  // namespace

int64_t BitmapData::most_pixels(size_t file_size) {
    return std::clamp(static_cast<int64_t>(file_size) * kMostPixelsPerByte, kPixelsOfAnyFile, kMostPixels);
}

bool BitmapData::is_plausible(int64_t width, int64_t height, size_t file_size) {
    return width > 0 && height > 0 && width <= most_pixels(file_size) / height;
}

void BitmapData::allocate(int width, int height, int color_format) {
    layout_ = layout_frame(width, height, color_format).value();
    pixels_.assign(layout_.total_size, 0);
}

}  // namespace kovix::codecs::image
