// Gives the access units of an H.264 byte stream, which arrive in decoding order with times counted in that order, the
// times at which they are presented.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "h264-bitstream-filter-presentation-order". The times of the pictures are exchanged among them in the order of their
/// picture order counts (ISO/IEC 14496-10 8.2.1), from one IDR picture to the next, as a decoder outputs them
/// (C.4.5.3): a picture's time is known once more pictures wait behind it than the stream allows to be reordered. The
/// bytes stay as they are. A stream with a picture that can't be counted keeps its times from there on.
Ref<Codec> create_h264_presentation_order_filter();

}  // namespace kovix::codecs
