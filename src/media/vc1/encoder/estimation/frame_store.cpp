/*
 * Places the arrays of all frames in one block of memory and fills the reduced luma planes there.
 * The sizing pass remembers the layout, and the layout pass, refused until then, cuts the block
 * into spans in order. Both must count the same arrays with the same rounding, so they have to
 * change together. A caller's block is only pointed into and must outlive its use here, while
 * allocation keeps a block of the store's own. Reduction needs level 0 to be set after laying out,
 * which leaves it empty.
 */
#include "media/vc1/encoder/estimation/frame_store.h"

#include <memory>

namespace kvx::vc1 {
namespace {

constexpr size_t kAlignment = 16;

// Rounds up to a multiple of 16 by clearing the low bits, which needs a power of two: 17 becomes
// 32 and 32 stays 32.
size_t aligned(size_t bytes) {
    return (bytes + kAlignment - 1) & ~(kAlignment - 1);
}

/// Takes `count` objects from the front of the block.
template <typename T>
std::span<T> take(uint8_t*& at, size_t count) {
    T* const first = reinterpret_cast<T*>(at);
    // Default construction gives plain bytes no value, so sample planes must be filled before they
    // are read.
    std::uninitialized_default_construct_n(first, count);
    at += aligned(count * sizeof(T));
    return {first, count};
}

}  // namespace

ptrdiff_t EstimatorFrameStore::level_stride(int level) const {
    // One macroblock with a pad of 18 spans 16 + 36 = 52 samples, which takes (52 + 7) / 8 = 7
    // columns at level 3.
    const int span = 16 * layout_.width_mbs + 2 * layout_.pad, factor = 1 << level;
    return (span + factor - 1) / factor;
}

int EstimatorFrameStore::level_rows(int level) const {
    const int span = 16 * layout_.height_mbs + 2 * layout_.pad, factor = 1 << level;
    return (span + factor - 1) / factor;
}

size_t EstimatorFrameStore::size(const FrameStoreLayout& layout) {
    layout_ = layout;
    const size_t count = static_cast<size_t>(layout.width_mbs) * layout.height_mbs;
    size_t frame = aligned(count * sizeof(EstimatedMacroblock)) + aligned(count * sizeof(CodedMacroblock));
    if (layout.direct_vectors) frame += 2 * aligned(count * sizeof(Vector));
    for (int level = 1; level < kLevels; ++level) frame += aligned(level_stride(level) * level_rows(level));
    // The prediction buffers need no rounding, as 3 * 384 = 1152 is already a multiple of 16.
    size_ = layout.frame_count * frame + 3 * kPredictionBytes;
    return size_;
}

bool EstimatorFrameStore::lay_out(const FrameStoreLayout& layout, std::span<uint8_t> block) {
    if (size_ == 0 || block.size() < size_ || reinterpret_cast<uintptr_t>(block.data()) % kAlignment) return false;
    // Sizing again covers a layout other than the one sized before, and sets layout_, which
    // level_stride and level_rows read below.
    if (size(layout) > block.size()) return false;
    const size_t count = static_cast<size_t>(layout.width_mbs) * layout.height_mbs;
    uint8_t* at = block.data();
    frames_.assign(layout.frame_count, {});
    for (Frame& frame : frames_) {
        for (std::span<Vector>& vectors : frame.direct_vectors)
            if (layout.direct_vectors) vectors = take<Vector>(at, count);
        frame.decisions = take<EstimatedMacroblock>(at, count);
        frame.coded = take<CodedMacroblock>(at, count);
        for (int level = 1; level < kLevels; ++level) {
            const ptrdiff_t stride = level_stride(level);
            const int inset = layout.pad >> level;
            const std::span<uint8_t> samples = take<uint8_t>(at, stride * level_rows(level));
            // A pad of 32 puts the origin of level 2 at row 8 and column 8 of its samples.
            frame.levels[level] = {samples.data() + inset * stride + inset, stride, (16 * layout.width_mbs) >> level,
                                   (16 * layout.height_mbs) >> level};
        }
    }
    predictions_ = take<uint8_t>(at, 3 * kPredictionBytes).data();
    return true;
}

bool EstimatorFrameStore::allocate(const FrameStoreLayout& layout) {
    const size_t bytes = size(layout);
    own_.assign(bytes + kAlignment, 0);
    const auto start = reinterpret_cast<uintptr_t>(own_.data());
    // The spare bytes leave room to move to an aligned start: an address 8 past a multiple of 16
    // skips 8. The outer remainder turns a skip of 16 into 0.
    const size_t skip = (kAlignment - start % kAlignment) % kAlignment;
    return lay_out(layout, std::span(own_).subspan(skip, bytes));
}

void EstimatorFrameStore::free() {
    frames_.clear();
    predictions_ = nullptr;
    own_ = {};
    // A zero size makes lay_out refuse until size is called again.
    size_ = 0;
}

void EstimatorFrameStore::reduce(Frame& frame, bool with_pad) const {
    const Plane<const uint8_t> full = frame.levels[0];
    const int border = with_pad ? layout_.pad : 0;
    for (int level = 1; level < kLevels; ++level) {
        const int factor = 1 << level, inset = border >> level;
        const Plane<uint8_t> out = frame.levels[level];
        const int width = (16 * layout_.width_mbs + 2 * border + factor - 1) / factor;
        const int height = (16 * layout_.height_mbs + 2 * border + factor - 1) / factor;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // A square at the far edge covers what lies inside the padded area.
                const int left = factor * x - border, top = factor * y - border;
                // With one macroblock, a border of 18 and factor 8, the last column starts at 30
                // and ends at 34, not 38. Dividing by the samples covered keeps its mean right.
                const int right = std::min(left + factor, 16 * layout_.width_mbs + border),
                          bottom = std::min(top + factor, 16 * layout_.height_mbs + border);
                int sum = 0;
                for (int row = top; row < bottom; ++row)
                    for (int column = left; column < right; ++column) sum += full.row(row)[column];
                const int covered = (right - left) * (bottom - top);
                // Samples of the pad land at negative rows and columns, before the plane's origin.
                out.row(y - inset)[x - inset] = static_cast<uint8_t>((sum + covered / 2) / covered);
            }
        }
    }
}

}  // namespace kvx::vc1
