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
    for (const PictureRef& picture : pictures_) {
        if (picture.use_count() > 1 || !picture->has_size(width, height)) continue;
        picture->damaged = false;
        return picture;
    }
    std::erase_if(pictures_, [](const PictureRef& picture) { return picture.use_count() == 1; });
    return pictures_.emplace_back(std::make_shared<Picture>(width, height));
}

PictureRef PicturePool::acquire_blank(int width, int height) {
    PictureRef picture = acquire(width, height);
    picture->samples.fill(0, PaddedPicture::kNeutralChroma);
    picture->motion.fill({});
    picture->ticks = 0;
    return picture;
}

}  // namespace kvx::h26x
