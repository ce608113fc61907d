// A picture of H.261, H.263 or MPEG-4 Visual with all that later pictures and the output need to know of it.
#pragma once

#include <memory>

#include "media/h26x/macroblock/motion_field.h"
#include "media/video/padded_picture.h"
#include "primitives/memory/shared_pool.h"

namespace kvx::h26x {

/// The samples fill whole macroblocks, and vectors that leave the picture see the edges of that grid repeated.
struct Picture {
    Picture(int width, int height);

    int columns() const { return motion.columns(); }
    int rows() const { return motion.rows(); }
    bool has_size(int other_width, int other_height) const { return width == other_width && height == other_height; }

    /// Writable even of a constant picture, so that one type serves sources, references and destinations.
    MacroblockView macroblock(MacroblockPosition at) const {
        auto& writable = const_cast<PaddedPicture&>(samples);
        const Plane<uint8_t> luma = writable.plane(0), cb = writable.plane(1), cr = writable.plane(2);
        const int x = 8 * at.column, y = 8 * at.row;
        return {&luma.at(2 * x, 2 * y), {&cb.at(x, y), &cr.at(x, y)}, luma.stride, cb.stride};
    }

    int width;
    int height;
    MotionField motion;
    PaddedPicture samples;
    FrameType type = FrameType::kI;
    int64_t ticks = 0;  ///< Its time by the stream's own clock.
    int quant = 1;      ///< Of its header.
    bool damaged = false;
};

using PictureRef = std::shared_ptr<Picture>;

/// Hands out pictures that nobody else holds any more, with whatever samples and motion they had.
class PicturePool {
public:
    PictureRef acquire(int width, int height);
    /// What a stream predicts from when it doesn't start with an intra picture.
    PictureRef acquire_blank(int width, int height);

private:
    SharedPool<Picture> pictures_;
};

}  // namespace kvx::h26x
