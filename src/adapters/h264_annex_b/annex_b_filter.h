// Rewrites H.264 from the length-prefixed form of MP4 to the byte stream of Annex B, without decoding it.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "h264-bitstream-filter-avc1-to-annexb". It takes the "avcC" record in a `VideoDecoderParams`, and repeats its
/// parameter sets at the start of the first access unit and of each IDR picture that follows another kind.
Ref<Codec> create_h264_annex_b_filter();

}  // namespace kovix::codecs
