#include "media/h264enc/picture/image.h"

#include <algorithm>
#include <new>

#include "primitives/memory/cache_lines.h"

namespace kvx::h264::enc {
namespace {

ptrdiff_t stride_for(ptrdiff_t width, int bytes_per_sample) {
    return cache_friendly_pitch(width * bytes_per_sample) / bytes_per_sample;
}

/// The distance in bytes between the luma planes of a reference, at least `plane_bytes`: an odd number of quarters of
/// 4 KiB beyond a multiple of it. A sample and its half-sample neighbours then lie a quarter of 4 KiB apart or more in
/// the low address bits, so that neither the streaming stores that write three of them at once nor the search that
/// reads them side by side find them in one cache set: at 1080p, whose planes are a multiple of 4 KiB apart otherwise,
/// the streaming stores took ten times as long.
ptrdiff_t spread_planes(ptrdiff_t plane_bytes) {
    constexpr ptrdiff_t kPage = 4096, kQuarter = kPage / 4;
    const ptrdiff_t beyond = plane_bytes % kPage;
    return plane_bytes - beyond + (ceil_div(beyond, kQuarter) | 1) * kQuarter;
}

}  // namespace

Image::Image(const PictureFormat& format, Kind kind) {
    const bool reference = kind == Kind::kReference;
    const ptrdiff_t border = reference ? kBorder : 0;
    // The half-sample filter reads full samples beyond the border that it fills.
    const ptrdiff_t luma_margin = 2 * border;

    luma_stride_ = stride_for(format.width() + 2 * luma_margin, format.bytes_per_sample);
    plane_distance_ = luma_stride_ * (format.height() + 2 * border);
    if (reference) plane_distance_ = spread_planes(plane_distance_ * format.bytes_per_sample) / format.bytes_per_sample;
    luma_origin_ = border * luma_stride_ + luma_margin;
    const ptrdiff_t luma_size = plane_distance_ * (reference ? kLumaPlanes : 1);

    chroma_stride_ = format.has_chroma() ? stride_for(format.width() / 2 + 2 * border, format.bytes_per_sample) : 0;
    const ptrdiff_t chroma_size = chroma_stride_ * (format.mb_rows * format.mb_height_chroma() + 2 * border);
    cb_origin_ = luma_size + (format.has_chroma() ? border * chroma_stride_ + border : 0);
    cr_origin_ = cb_origin_ + chroma_size;

    allocate(luma_size + 2 * chroma_size, format, reference ? HugePageTail::kWholePage : HugePageTail::kFirstPage);
}

Image::Image(const PictureFormat& format, ptrdiff_t luma_stride, ptrdiff_t chroma_stride)
    : luma_stride_(luma_stride),
      chroma_stride_(format.has_chroma() ? chroma_stride : 0),
      plane_distance_(luma_stride * format.height()),
      luma_origin_(0),
      cb_origin_(plane_distance_),
      cr_origin_(cb_origin_ + chroma_stride_ * format.mb_rows * format.mb_height_chroma()) {
    allocate(cr_origin_ + cr_origin_ - cb_origin_, format, HugePageTail::kFirstPage);
}

void Image::allocate(ptrdiff_t samples, const PictureFormat& format, HugePageTail tail) {
    // A search strides down the rows of several pictures at once: the planes of a reference span megabytes, and a 720p
    // source fills most of a huge page, so it takes a whole one. A reference's end, its chroma and the last rows of a
    // half-sample plane, is read as much as the rest, so it takes whole pages: at 720p 1 MiB more a reference, for some
    // 2 % less processor time.
    size_ = static_cast<size_t>(samples * format.bytes_per_sample);
    bytes_ = alloc_huge_page_aligned<uint8_t>(size_, tail);
    if (!bytes_) throw std::bad_alloc();
    std::fill_n(bytes_.get(), size_, uint8_t{0});
}

}  // namespace kvx::h264::enc
