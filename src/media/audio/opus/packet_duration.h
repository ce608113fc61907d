// How long an Opus packet plays, as its table-of-contents byte tells (RFC 6716, 3.1): a container that holds Opus
// times its packets by it.
#pragma once

#include <cstdint>

namespace kvx::opus {

/// Samples at the decoding rate of a packet that begins with `toc`, and `frame_count_byte` behind it where its frames
/// are counted there (code 3); 0 for a count of none.
int packet_samples(uint8_t toc, uint8_t frame_count_byte);

}  // namespace kvx::opus
