// The pictures that the encoder holds: those waiting to be coded and those that it has coded. A picture is a frame or
// a field; fields have planes of their own, as no sequence mixes the two.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "media/h264enc/macroblock/macroblock.h"
#include "media/h264enc/picture/image.h"
#include "primitives/memory/aligned_memory.h"
#include "primitives/memory/shared_pool.h"

namespace kvx::h264::enc {

/// The values are those of primary_pic_type.
enum class PictureType { kI, kP, kB };

/// The scene analysis searches a source at half its width and height, in areas of 2x2 macroblocks: 16x16 samples there.
/// A picture with an odd number of macroblock rows or columns is extended to whole areas by repeating its last
/// samples.
struct AreaGrid {
    explicit AreaGrid(const PictureFormat& format)
        : columns((format.mb_cols + 1) / 2), rows((format.mb_rows + 1) / 2) {}

    int count() const { return columns * rows; }
    /// The area that holds a macroblock.
    int of(int mb_column, int mb_row) const { return mb_row / 2 * columns + mb_column / 2; }

    int columns;
    int rows;
};

/// The luma of a source at half its width and height, in whole areas.
class HalfSizeLuma {
public:
    HalfSizeLuma(const AreaGrid& areas, int bytes_per_sample)
        : stride_(16 * areas.columns), bytes_(static_cast<size_t>(stride_ * 16 * areas.rows * bytes_per_sample)) {}

    template <typename Sample>
    dsp::Block<Sample> luma() {
        return {reinterpret_cast<Sample*>(bytes_.data()), stride_};
    }
    template <typename Sample>
    dsp::Block<const Sample> luma() const {
        return const_cast<HalfSizeLuma*>(this)->luma<Sample>();
    }

private:
    ptrdiff_t stride_;  ///< In samples.
    std::vector<uint8_t, AlignedAllocator<uint8_t>> bytes_;
};

struct SourcePicture {
    explicit SourcePicture(const PictureFormat& format)
        : image(format, Image::Kind::kSource),
          areas(format),
          half_size(areas, format.bytes_per_sample),
          coarse_vectors(areas.count()) {}
    /// With its planes in one block at these pitches, in samples.
    SourcePicture(const PictureFormat& format, ptrdiff_t luma_stride, ptrdiff_t chroma_stride)
        : image(format, luma_stride, chroma_stride),
          areas(format),
          half_size(areas, format.bytes_per_sample),
          coarse_vectors(areas.count()) {}

    /// What the scene analysis found for the area of a macroblock.
    MotionVector coarse_vector(int mb_column, int mb_row) const { return coarse_vectors[areas.of(mb_column, mb_row)]; }

    Image image;
    AreaGrid areas;
    HalfSizeLuma half_size;
    std::vector<MotionVector> coarse_vectors;  ///< By area, in quarter samples of the picture.
};

/// The list 0 motion of three corner blocks of a macroblock, where the searches of later pictures start, with the
/// distance in order counts that each vector spans. It is kept apart from the macroblocks, so that a search reads a
/// few bytes of each neighbour rather than a whole record that another thread wrote.
struct CornerMotion {
    enum Corner { kTopLeft, kTopRight, kBottomLeft, kCorners };
    static constexpr std::array<Partition, kCorners> kBlocks = {{{0, 0, 1, 1}, {3, 0, 1, 1}, {0, 3, 1, 1}}};

    std::array<Motion::StoredVector, kCorners> vectors;
    std::array<int, kCorners> spans{};  ///< Zero where the block has no list 0 reference.
};

struct CodedPicture {
    explicit CodedPicture(const PictureFormat& format)
        : image(format, Image::Kind::kReference), macroblocks(format.mb_count()), corner_motion(format.mb_count()) {}

    /// Takes the corner motion of a macroblock that is coded.
    void keep_corner_motion(int address) {
        const Motion& motion = macroblocks[address].motion;
        for (int corner = 0; corner < CornerMotion::kCorners; ++corner) {
            const Partition& block = CornerMotion::kBlocks[corner];
            const int reference = motion.reference(0, block);
            corner_motion[address].vectors[corner] = motion.vector(0, block);
            corner_motion[address].spans[corner] =
                reference == kUnusedList ? 0 : order_count - reference_order_counts[0][reference];
        }
    }

    Image image;
    std::vector<Macroblock> macroblocks;
    std::vector<CornerMotion> corner_motion;
    int order_count = 0;  ///< PicOrderCnt, which also identifies the picture between two IDR pictures.
    bool bottom_field = false;
    std::array<std::vector<int>, 2> reference_order_counts;  ///< Of the entries of its reference lists.
};

/// One frame picture, or two fields in coding order.
using SourceFrame = std::vector<SourcePicture>;
using CodedFrame = std::vector<CodedPicture>;

/// Lends frames and takes them back when their last user lets go.
template <typename Frame>
class FramePool {
public:
    /// A new frame's pictures are made of the format and `layout`.
    template <typename... Layout>
    std::shared_ptr<Frame> acquire(const PictureFormat& format, int pictures, const Layout&... layout) {
        return frames_.take([&] {
            auto frame = std::make_shared<Frame>();
            frame->reserve(pictures);
            for (int i = 0; i < pictures; ++i) frame->emplace_back(format, layout...);
            return frame;
        });
    }

private:
    SharedPool<Frame> frames_;
};

}  // namespace kvx::h264::enc
