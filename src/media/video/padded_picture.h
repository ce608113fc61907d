// The 8-bit planar pictures in which the block-based codecs reconstruct, and from which they predict.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "media/core/video_data.h"
#include "primitives/memory/aligned_memory.h"
#include "primitives/memory/plane.h"

namespace kvx {

struct PictureGeometry {
    int width = 0;  ///< Of the luma plane, in whole macroblocks as a rule. The codec bounds both sizes.
    int height = 0;
    int border = 0;          ///< Luma samples around the picture; a multiple of 32 keeps all rows aligned.
    int chroma_shift_x = 1;  ///< The chroma planes and their borders are smaller by these powers of two.
    int chroma_shift_y = 1;
    /// Rows of an odd number of cache lines fall into different cache sets. Else rows take the fewest whole lines: with
    /// no border and a width of whole lines, they then follow each other as those of a frame do, and a picture can go
    /// out without a copy.
    bool odd_lines = true;

    bool operator==(const PictureGeometry&) const = default;
};

/// Y, Cb and Cr, each within a border that vectors may point into. Pictures of one geometry have the same strides.
class PaddedPicture {
public:
    static constexpr int kPlaneCount = 3;
    static constexpr uint8_t kBlackLuma = 16;
    static constexpr uint8_t kNeutralChroma = 128;

    PaddedPicture() = default;
    /// Starts black, borders included. Throws `std::bad_alloc`.
    explicit PaddedPicture(const PictureGeometry& geometry);
    PaddedPicture(const PaddedPicture& other) { *this = other; }
    PaddedPicture(PaddedPicture&& other) noexcept { *this = std::move(other); }
    PaddedPicture& operator=(const PaddedPicture& other);
    PaddedPicture& operator=(PaddedPicture&& other) noexcept {
        geometry_ = other.geometry_;
        layouts_ = other.layouts_;
        samples_ = std::move(other.samples_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    const PictureGeometry& geometry() const { return geometry_; }
    bool empty() const { return !samples_; }
    /// All its samples, borders included, in one block.
    std::span<uint8_t> block() { return {samples_.get(), size_}; }

    /// Without its border.
    Plane<uint8_t> plane(int index) {
        const Layout& layout = layouts_[index];
        return {samples_.get() + layout.origin, layout.stride, layout.width, layout.height};
    }
    Plane<const uint8_t> plane(int index) const { return const_cast<PaddedPicture*>(this)->plane(index); }

    void fill(uint8_t luma, uint8_t chroma);

    /// Repeats the edge samples into the borders.
    void extend_borders() { extend_borders_of_lines(0, geometry_.height); }
    /// The same beside the luma lines from `first` to `end` and the chroma lines beside them, and above or below them
    /// where they hold the first or the last line, so that bands extended from the top down make the whole. `first` is
    /// a multiple of the chroma's vertical subsampling.
    void extend_borders_of_lines(int first, int end);
    /// The same for a picture whose edges lie at `width` and `height`: the samples beyond them are overwritten too.
    void extend_borders(int width, int height);

    /// Copies a planar picture of this chroma format, and repeats its last column and row up to this picture's size.
    void copy_from(const VideoData& source) { copy_from(source, 0, geometry_.height); }
    /// The same for the luma lines from `first` to `end` and the chroma lines beside them, so that bands copied from
    /// the top down make the whole copy. `first` is a multiple of the chroma's vertical subsampling.
    void copy_from(const VideoData& source, int first, int end);
    /// Makes `view` describe the upper left `width` x `height` samples, for as long as this picture lives.
    Status describe(VideoData& view, int width, int height) const;

private:
    struct Layout {
        ptrdiff_t origin = 0;
        ptrdiff_t stride = 0;
        int width = 0;
        int height = 0;
        int shift_x = 0;
        int shift_y = 0;
    };

    PictureGeometry geometry_;
    std::array<Layout, kPlaneCount> layouts_;
    // Not a vector: one that clears and destroys element by element costs as much as the decoding of a picture
    // where instrumented code decodes few macroblocks into a large one.
    AlignedArray<uint8_t> samples_;
    size_t size_ = 0;
};

}  // namespace kvx
