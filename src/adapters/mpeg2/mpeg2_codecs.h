// The MPEG-1 and MPEG-2 video decoder and encoder as public codecs.
#pragma once

#include <cstdint>
#include <span>

#include "api/codec.h"

namespace kovix::codecs {

/// "mpeg2video-dec"
Ref<Codec> create_mpeg2_decoder();

/// "mpeg2video-enc". Takes an optional `Mpeg2EncoderParams`.
Ref<Codec> create_mpeg2_encoder();

/// Whether `bytes`, the start of a sample, begin where the decoder takes a picture to begin: at the start code of a
/// header or a picture, after any zero bytes that stuff the stream (ISO/IEC 13818-2 5.3), and not at a slice.
bool begins_mpeg_video_picture(std::span<const uint8_t> bytes);

}  // namespace kovix::codecs
