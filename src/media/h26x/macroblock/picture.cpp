#include "media/h26x/macroblock/picture.h"

namespace kvx::h26x {
namespace {

/// Holds a whole block with the extra row and column of its interpolation, in each field too.
constexpr int kBorder = 32;

}  // namespace

Picture::Picture(int picture_width, int picture_height)
    : width(picture_width),
      height(picture_height),
      motion((width + 15) / 16, (height + 15) / 16),
      samples({.width = 16 * columns(), .height = 16 * rows(), .border = kBorder}) {}

PictureRef PicturePool::acquire(int width, int height) {
    PictureRef picture = pictures_.take([&](const Picture& picture) { return picture.has_size(width, height); },
                                        [&] { return std::make_shared<Picture>(width, height); });
    picture->damaged = false;
    return picture;
}

PictureRef PicturePool::acquire_blank(int width, int height) {
    PictureRef picture = acquire(width, height);
    picture->samples.fill(0, PaddedPicture::kNeutralChroma);
    picture->motion.fill({});
    picture->ticks = 0;
    return picture;
}

}  // namespace kvx::h26x
