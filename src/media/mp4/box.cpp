#include "media/mp4/box.h"

namespace kvx::mp4 {

std::optional<BoxHeader> read_box_header(ByteCursor& cursor) {
    const uint32_t compact_size = cursor.be32();
    const uint32_t type = cursor.be32();
    const bool large = compact_size == 1;
    const uint64_t size = large ? cursor.be64() : compact_size;
    const size_t header_size = large ? BoxHeader::kLargeSize : BoxHeader::kSize;
    if (cursor.overrun()) return std::nullopt;
    if (compact_size == 0) return BoxHeader{.type = type, .open_ended = true};
    if (size < header_size) return std::nullopt;
    return BoxHeader{.type = type, .payload_size = size - header_size};
}

}  // namespace kvx::mp4
