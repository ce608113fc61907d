// The H.261 decoder. It delivers each picture in the call that decodes it.
#pragma once

#include <memory>

#include "media/core/codec.h"

namespace kvx {

std::unique_ptr<VideoDecoder> create_h261_video_decoder();

}  // namespace kvx
