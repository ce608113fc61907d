// The pictures that the encoder holds: those waiting to be coded and those that it has coded. A picture is a frame or
// a field; fields have planes of their own, as no sequence mixes the two.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "media/h264enc/macroblock/macroblock.h"
#include "media/h264enc/picture/image.h"

namespace kvx::h264::enc {

/// The values are those of primary_pic_type.
enum class PictureType { kI, kP, kB };

struct SourcePicture {
    explicit SourcePicture(const PictureFormat& format)
        : image(format, Image::Kind::kSource), coarse_vectors(format.mb_count()) {}

    Image image;
    std::vector<MotionVector> coarse_vectors;  ///< What the scene analysis found, by macroblock.
};

struct CodedPicture {
    explicit CodedPicture(const PictureFormat& format)
        : image(format, Image::Kind::kReference), macroblocks(format.mb_count()) {}

    Image image;
    std::vector<Macroblock> macroblocks;
    int order_count = 0;  ///< PicOrderCnt, which also identifies the picture between two IDR pictures.
    bool bottom_field = false;
    std::array<std::vector<int>, 2> reference_order_counts;  ///< Of the entries of its reference lists.
};

/// One frame picture, or two fields in coding order.
using SourceFrame = std::vector<SourcePicture>;
using CodedFrame = std::vector<CodedPicture>;

/// Lends frames and takes them back when their last user lets go, so that no picture is allocated twice.
template <typename Frame>
class FramePool {
public:
    std::shared_ptr<Frame> acquire(const PictureFormat& format, int pictures) {
        for (const auto& frame : frames_)
            if (frame.use_count() == 1) return frame;
        auto frame = std::make_shared<Frame>();
        frame->reserve(pictures);
        for (int i = 0; i < pictures; ++i) frame->emplace_back(format);
        return frames_.emplace_back(std::move(frame));
    }

private:
    std::vector<std::shared_ptr<Frame>> frames_;
};

}  // namespace kvx::h264::enc
