// The codec for still pictures.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// Turns a sample that holds a whole BMP, PNG, JPEG or TIFF file into one RGB frame. The content tells the format.
Ref<Codec> create_image_decoder();

}  // namespace kovix::codecs
