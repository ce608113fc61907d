// A file may hold several pictures back to back, as BMP and PNG files allow: a BMP file header gives the file's size
// and a PNG datastream ends with its IEND chunk. Such a file is a sequence of pictures, one a frame.
#pragma once

#include <cstddef>

#include "primitives/bitstream/byte_order.h"

namespace kovix::codecs::image {

/// The bytes of the first picture: all of `file` unless another picture of the same format follows it.
size_t first_picture_size(kvx::ByteSpan file);

}  // namespace kovix::codecs::image
