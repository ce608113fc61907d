#include "media/h264dec/pictures/frame.h"

#include "primitives/memory/cache_lines.h"
#include "primitives/memory/huge_pages.h"

namespace kvx::h264 {
namespace {

/// Rows of whole cache lines and no more, so that the rows of a picture whose width is a whole number of lines follow
/// each other as those of an output frame do, and the picture can go out without a copy. At 1080p this decodes as
/// fast as rows of an odd number of lines, which fall into different cache sets.
ptrdiff_t pitch_for(int row_bytes) {
    return round_up<ptrdiff_t>(row_bytes, kCacheLine);
}

}  // namespace

FrameLayout::FrameLayout(const Sps& sps)
    : width_in_mbs(sps.width_in_mbs),
      height_in_mbs(sps.frame_height_in_mbs),
      chroma_format(sps.chroma_format),
      bit_depth_luma(sps.bit_depth_luma),
      bit_depth_chroma(sps.bit_depth_chroma),
      interlaced(!sps.frame_mbs_only_flag),
      corner_motion(sps.frame_mbs_only_flag && sps.direct_8x8_inference_flag) {}

Frame::Frame(const FrameLayout& layout)
    : layout_(layout),
      luma_pitch_(pitch_for(layout.width_in_mbs * 16 * layout.sample_size())),
      chroma_pitch_(pitch_for(layout.width_in_mbs * layout.chroma_mb_width() * layout.sample_size())) {
    const size_t luma_size = luma_pitch_ * layout.height_in_mbs * 16;
    const size_t chroma_size = chroma_pitch_ * layout.height_in_mbs * layout.chroma_mb_height();
    // Motion compensation reads a few lines at scattered places of several pictures, and with small pages nearly every
    // line is another page. So a picture of half a huge page or more takes whole huge pages, its tail too: at 1080p
    // that decodes in some 4 % less processor time than with small pages for its last megabyte.
    samples_ = alloc_huge_page_aligned<uint8_t>(luma_size + 2 * chroma_size + kCacheLine, HugePageTail::kWholePage);
    motion_ =
        alloc_aligned<ColocatedBlock>(layout.width_in_mbs * layout.height_in_mbs * layout.colocated_blocks_per_mb());
    if (!samples_ || !motion_) throw std::bad_alloc();
    uint8_t* const luma = align_pointer(samples_.get(), kCacheLine);
    planes_ = {luma, luma + luma_size, luma + luma_size + chroma_size};
}

void Frame::reuse(bool coded_as_fields, bool keeps_motion) {
    coded_as_fields_ = coded_as_fields;
    keeps_motion_ = keeps_motion;
    progress.restart();
    damaged = false;
    failed = false;
}

std::shared_ptr<Frame> FramePool::take(const FrameLayout& layout) {
    std::unique_ptr<Frame> frame;
    {
        const std::lock_guard lock(shelf_->mutex);
        std::erase_if(shelf_->frames, [&](const auto& unused) { return unused->layout() != layout; });
        if (shelf_->frames.empty()) {
            // Returning a frame must not fail, so its place on the shelf is made now.
            shelf_->frames.reserve(shelf_->frames_out + 1);
            frame = std::make_unique<Frame>(layout);
        } else {
            frame = std::move(shelf_->frames.back());
            shelf_->frames.pop_back();
        }
        ++shelf_->frames_out;
    }
    return {frame.release(), [shelf = shelf_](Frame* unused) {
                const std::lock_guard lock(shelf->mutex);
                shelf->frames.emplace_back(unused);
                --shelf->frames_out;
            }};
}

}  // namespace kvx::h264
