// The access units in which a transport stream carries Opus: each opens with a control header that states its size
// and the samples to trim at the stream's start and end, in front of the packet of its streams.
#pragma once

#include <cstddef>
#include <optional>

#include "primitives/bitstream/byte_order.h"

namespace kvx::systems {

struct OpusAccessUnit {
    size_t size = 0;     ///< With the control header
    ByteSpan packet;     ///< Of all its streams
    int start_trim = 0;  ///< Samples at 48 kHz that the decoder leaves out at the start
    int end_trim = 0;    ///< And at the end
};

/// Of the access unit that opens `bytes`; none where no control header stands there, or the unit runs past them.
std::optional<OpusAccessUnit> parse_opus_access_unit(ByteSpan bytes);

}  // namespace kvx::systems
