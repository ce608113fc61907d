// A view of all the planes of a picture.
#pragma once

#include <array>
#include <cstdint>

#include "primitives/memory/plane.h"

namespace kvx {

/// The planes count bytes, whatever their samples are. Those that the picture's layout lacks are empty.
template <typename Byte>
struct BasicImageView {
    int width = 0;  ///< Pixels.
    int height = 0;
    std::array<Plane<Byte>, 4> planes;

    operator BasicImageView<const Byte>() const requires(!std::is_const_v<Byte>) {
        return {width, height, {planes[0], planes[1], planes[2], planes[3]}};
    }
};

using ImageView = BasicImageView<uint8_t>;
using ConstImageView = BasicImageView<const uint8_t>;

}  // namespace kvx
