// The MPEG-1 and MPEG-2 video decoder and encoder as public codecs.
#pragma once

#include <cstdint>
#include <memory>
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

/// Follows the samples of MPEG video in decoding order, each a picture with the headers in front of it, and tells which
/// hold the second field of a frame coded as two field pictures (ISO/IEC 13818-2 6.1.1.4): the decoder joins it to the
/// first, and the frame is shown from the first field's time.
class MpegVideoFields {
public:
    MpegVideoFields();
    ~MpegVideoFields();
    bool is_second_field(std::span<const uint8_t> sample);

private:
    struct FirstField;
    std::unique_ptr<FirstField> open_;  ///< The field picture that awaits its second field
};

}  // namespace kovix::codecs
