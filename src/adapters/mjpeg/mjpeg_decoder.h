// Motion JPEG behind the codec interface.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "mjpeg-dec"
Ref<Codec> create_mjpeg_decoder();

}  // namespace kovix::codecs
