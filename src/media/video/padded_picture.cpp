/*
 * Lays Y, Cb and Cr one after another in a single block of samples, each plane with its own
 * border, and keeps an origin, a stride, a size and shifts for each. The constructor works these
 * layouts out, and the later steps find their lines through them. Copying a source fills the
 * picture only up to its own size, so the borders have to be extended afterwards, before vectors
 * may point into them. Both steps can go band by band, from the top down.
 */
#include "media/video/padded_picture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "primitives/memory/cache_lines.h"
#include "primitives/memory/huge_pages.h"
#include "primitives/video/prediction/picture_edges.h"

namespace kvx {
namespace {

// Rounds up, so that an odd size keeps its last chroma sample: 5 luma lines at shift 1 give (5 +
// 1) >> 1 = 3.
int subsampled(int size, int shift) {
    return (size + (1 << shift) - 1) >> shift;
}

}  // namespace

PaddedPicture::PaddedPicture(const PictureGeometry& geometry) : geometry_(geometry) {
    ptrdiff_t size = 0;
    for (int index = 0; index < kPlaneCount; ++index) {
        Layout& layout = layouts_[index];
        layout.shift_x = index == 0 ? 0 : geometry.chroma_shift_x;
        layout.shift_y = index == 0 ? 0 : geometry.chroma_shift_y;
        layout.width = subsampled(geometry.width, layout.shift_x);
        layout.height = subsampled(geometry.height, layout.shift_y);
        const int border_x = geometry.border >> layout.shift_x;
        const int border_y = geometry.border >> layout.shift_y;
        const int row_bytes = layout.width + 2 * border_x;
        layout.stride =
            geometry.odd_lines ? cache_friendly_pitch(row_bytes) : round_up<ptrdiff_t>(row_bytes, kCacheLine);
        // The plane's first sample inside its border. With a stride of 128 and a border of 32,
        // luma begins at 32 * 128 + 32 = 4128.
        layout.origin = size + border_y * layout.stride + border_x;
        size += layout.stride * (layout.height + 2 * border_y);
    }
    // A vector load may run past the last sample that it needs.
    size_ = static_cast<size_t>(size + kCacheLine);
    samples_ = alloc_huge_page_aligned<uint8_t>(size_);
    if (!samples_) throw std::bad_alloc();
    fill(kBlackLuma, kNeutralChroma);
}

PaddedPicture& PaddedPicture::operator=(const PaddedPicture& other) {
    if (this == &other) return *this;
    // A block of the same size is reused even if the geometry differs, since the layouts are
    // copied along with the samples.
    if (size_ != other.size_) {
        samples_ = other.samples_ ? alloc_huge_page_aligned<uint8_t>(other.size_) : nullptr;
        if (other.samples_ && !samples_) throw std::bad_alloc();
        size_ = other.size_;
    }
    if (samples_) std::memcpy(samples_.get(), other.samples_.get(), size_);
    geometry_ = other.geometry_;
    layouts_ = other.layouts_;
    return *this;
}

void PaddedPicture::fill(uint8_t luma, uint8_t chroma) {
    // Luma has no shift, so its rows with both borders end where Cb begins. The chroma value also
    // fills the spare bytes at the end.
    uint8_t* const chroma_start = samples_.get() + layouts_[0].stride * (geometry_.height + 2 * geometry_.border);
    std::fill(samples_.get(), chroma_start, luma);
    std::fill(chroma_start, samples_.get() + size_, chroma);
}

void PaddedPicture::extend_borders(int width, int height) {
    for (int index = 0; index < kPlaneCount; ++index) {
        const Layout& layout = layouts_[index];
        const auto inner =
            plane(index).window(0, 0, subsampled(width, layout.shift_x), subsampled(height, layout.shift_y));
        const int border_x = geometry_.border >> layout.shift_x;
        const int border_y = geometry_.border >> layout.shift_y;
        // The strip between the given edges and the picture's own counts as border. For 1080 lines
        // in a picture of 1088 with a border of 32, luma gets 32 + 1088 - 1080 = 40 lines below.
        extend_edges(inner, {.left = border_x,
                             .top = border_y,
                             .right = border_x + layout.width - inner.width,
                             .bottom = border_y + layout.height - inner.height});
    }
}

void PaddedPicture::extend_borders_of_lines(int first, int end) {
    for (int index = 0; index < kPlaneCount; ++index) {
        const Layout& layout = layouts_[index];
        const int first_line = std::min(first >> layout.shift_y, layout.height);
        // Shifting `end` alone would lose the last chroma line of an odd height: 5 >> 1 is 2, but
        // the plane has 3 lines.
        const int end_line = end >= geometry_.height ? layout.height : std::min(end >> layout.shift_y, layout.height);
        // A band of a single luma line may hold no chroma line at all.
        if (first_line >= end_line) continue;
        const int border_x = geometry_.border >> layout.shift_x;
        const int border_y = geometry_.border >> layout.shift_y;
        extend_edges(plane(index).window(0, first_line, layout.width, end_line - first_line),
                     {.left = border_x,
                      .top = first_line == 0 ? border_y : 0,
                      .right = border_x,
                      .bottom = end_line == layout.height ? border_y : 0});
    }
}

void PaddedPicture::copy_from(const VideoData& source, int first, int end) {
    for (int index = 0; index < kPlaneCount; ++index) {
        const Layout& layout = layouts_[index];
        const Plane<const uint8_t> from = source.GetPlane(index);
        const Plane<uint8_t> whole = plane(index);
        const int width = std::min(from.width, whole.width), height = std::min(from.height, whole.height);
        const int first_line = std::min(first >> layout.shift_y, whole.height);
        const int end_line = end >= geometry_.height ? whole.height : std::min(end >> layout.shift_y, whole.height);
        // Zero where the band begins below the source's last line.
        const int copied = std::max(std::min(end_line, height) - first_line, 0);
        const auto to = whole.window(0, first_line, width, copied);
        for (int y = 0; y < copied; ++y) std::memcpy(to.row(y), from.row(first_line + y), width);
        extend_edges(to, {.right = whole.width - width});
        for (int y = std::max(first_line, height); y < end_line; ++y)
            std::memcpy(whole.row(y), whole.row(height - 1), whole.width);
    }
}

Status PaddedPicture::describe(VideoData& view, int width, int height) const {
    // The vertical shift is tested first, as 4:2:0 has both shifts and would otherwise pass for
    // 4:2:2.
    const ColorFormat format = geometry_.chroma_shift_y   ? ColorFormat::kYuv420
                               : geometry_.chroma_shift_x ? ColorFormat::kYuv422
                                                          : ColorFormat::kYuv444;
    KVX_TRY(view.InitForColorFormat(width, height, format));
    for (int index = 0; index < kPlaneCount; ++index) KVX_TRY(view.SetPlane(plane(index), index));
    return Status::kOk;
}

}  // namespace kvx
