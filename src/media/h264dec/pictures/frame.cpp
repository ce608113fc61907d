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

ptrdiff_t luma_pitch_for(const FrameLayout& layout) {
    return pitch_for(layout.width_in_mbs * 16 * layout.sample_size());
}

ptrdiff_t chroma_pitch_for(const FrameLayout& layout) {
    return pitch_for(layout.width_in_mbs * layout.chroma_mb_width() * layout.sample_size());
}

size_t luma_bytes(const FrameLayout& layout) {
    return luma_pitch_for(layout) * layout.height_in_mbs * 16;
}

size_t chroma_bytes(const FrameLayout& layout) {
    return chroma_pitch_for(layout) * layout.height_in_mbs * layout.chroma_mb_height();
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

size_t Frame::sample_bytes(const FrameLayout& layout) {
    return luma_bytes(layout) + 2 * chroma_bytes(layout);
}

Frame::Frame(const FrameLayout& layout, std::shared_ptr<uint8_t[]> block, uint8_t* samples)
    : layout_(layout),
      luma_pitch_(luma_pitch_for(layout)),
      chroma_pitch_(chroma_pitch_for(layout)),
      block_(std::move(block)),
      planes_{samples, samples + luma_bytes(layout), samples + luma_bytes(layout) + chroma_bytes(layout)} {
    motion_ =
        alloc_aligned<ColocatedBlock>(layout.width_in_mbs * layout.height_in_mbs * layout.colocated_blocks_per_mb());
    if (!motion_) throw std::bad_alloc();
}

void Frame::reuse(bool coded_as_fields, bool keeps_motion) {
    coded_as_fields_ = coded_as_fields;
    keeps_motion_ = keeps_motion;
    progress.restart();
    damaged = false;
    failed = false;
}

/// Motion compensation reads a few lines at scattered places of several pictures, and with small pages nearly every
/// line is another page. So pictures of half a huge page or more lie on whole huge pages, their tails too: at 1080p
/// that decodes in some 4 % less processor time than with small pages for the last megabyte. Frames come in pairs
/// that share their pages, which leaves less of the last page unused: two 1080p frames take three huge pages, where
/// each alone took two. A page that no frame touches is never faulted in.
void FramePool::add_frames(const FrameLayout& layout) {
    constexpr int kFramesPerBlock = 2;
    const size_t bytes = round_up<size_t>(Frame::sample_bytes(layout), kCacheLine);
    AlignedArray<uint8_t> samples =
        alloc_huge_page_aligned<uint8_t>(CheckedSize(bytes) * kFramesPerBlock + kCacheLine, HugePageTail::kWholePage);
    if (!samples) throw std::bad_alloc();
    uint8_t* const first = align_pointer(samples.get(), kCacheLine);
    const std::shared_ptr<uint8_t[]> block(samples.release(), AlignedDeleter());
    // Returning a frame must not fail, so its place on the shelf is made now.
    shelf_->frames.reserve(shelf_->frames_out + shelf_->frames.size() + kFramesPerBlock);
    // The first frame is taken first.
    for (int i = kFramesPerBlock - 1; i >= 0; --i)
        shelf_->frames.push_back(std::make_unique<Frame>(layout, block, first + i * bytes));
}

std::shared_ptr<Frame> FramePool::take(const FrameLayout& layout) {
    std::unique_ptr<Frame> frame;
    {
        const std::lock_guard lock(shelf_->mutex);
        std::erase_if(shelf_->frames, [&](const auto& unused) { return unused->layout() != layout; });
        if (shelf_->frames.empty()) add_frames(layout);
        frame = std::move(shelf_->frames.back());
        shelf_->frames.pop_back();
        ++shelf_->frames_out;
    }
    return {frame.release(), [shelf = shelf_](Frame* unused) {
                const std::lock_guard lock(shelf->mutex);
                shelf->frames.emplace_back(unused);
                --shelf->frames_out;
            }};
}

}  // namespace kvx::h264
