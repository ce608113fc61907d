// The samples of the picture being decoded, addressed by macroblock.
#pragma once

#include "media/h264dec/macroblocks/macroblock.h"
#include "media/h264dec/pictures/coded_picture.h"

namespace kvx::h264 {

template <typename Sample>
class PictureCanvas {
public:
    /// The frame or field of `frame` that corresponds to `picture`.
    PictureCanvas(const CodedPicture& picture, const Frame& frame)
        : origin_(frame.samples<Sample>(picture.structure)),
          chroma_width_(frame.layout().chroma_mb_width()),
          chroma_height_(frame.layout().chroma_mb_height()),
          mbaff_(picture.mbaff) {}

    /// The two field macroblocks of a pair take alternate lines of its area.
    SampleArrays<Sample> macroblock(MacroblockPosition at, bool field) const {
        if (mbaff_ && field) return area(at.x, at.y & ~1).field(at.y & 1);
        return area(at.x, at.y);
    }

    /// The size of a macroblock in a plane.
    int width(int component) const { return component == 0 ? 16 : chroma_width_; }
    int height(int component) const { return component == 0 ? 16 : chroma_height_; }

private:
    SampleArrays<Sample> area(int x, int y) const {
        return {origin_.luma.at(16 * x, 16 * y), origin_.chroma.at(chroma_width_ * x, chroma_height_ * y)};
    }

    SampleArrays<Sample> origin_;
    int chroma_width_;
    int chroma_height_;
    bool mbaff_;
};

}  // namespace kvx::h264
