// Gives coded pictures that arrive in decoding order, with times counted in that order, the times at which they are
// presented: those of an elementary stream or an AVI file.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "presentation-order-filter", for H.264 and MPEG-4 Part 2. The times are exchanged among the pictures in the order
/// in which a decoder outputs them, and the bytes of each picture stay as they are. A picture's time is known once more
/// pictures wait behind it than the stream may reorder: H.264 orders by picture order count (ISO/IEC 14496-10 8.2.1,
/// C.4.5.3) from one IDR picture to the next; MPEG-4 Part 2 shows a B-VOP at once and a reference when the next one
/// comes (ISO/IEC 14496-2 6.3.5), with packed B-VOPs unpacked one to a sample. From a picture that can't be ordered on,
/// each keeps the time it came with.
Ref<Codec> create_presentation_order_filter();

}  // namespace kovix::codecs
