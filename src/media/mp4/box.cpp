#include "media/mp4/box.h"

#include <algorithm>

namespace kvx::mp4 {

std::optional<BoxHeader> read_box_header(ByteCursor& cursor) {
    const uint32_t compact_size = cursor.be32();
    const uint32_t type = cursor.be32();
    const bool large = compact_size == 1;
    const uint64_t size = large ? cursor.be64() : compact_size;
    const size_t header_size = large ? BoxHeader::kLargeSize : BoxHeader::kSize;
    if (cursor.overrun()) return std::nullopt;
    if (compact_size == 0) {
        // Other boxes hold fields that a size of 0 would have run into the boxes after them, as damage leaves it.
        const bool extends = holds_boxes_only(type) || type == fourcc("moov") || type == fourcc("moof") ||
                             type == fourcc("traf") || type == fourcc("mvex") || type == fourcc("udta");
        return BoxHeader{.type = type, .payload_size = extends ? cursor.remaining() : 0, .open_ended = true};
    }
    if (size < header_size) return std::nullopt;
    return BoxHeader{.type = type, .payload_size = size - header_size};
}

size_t extent_before(ByteSpan payload, std::span<const uint32_t> kinds) {
    ByteCursor children(payload);
    for (size_t start = 0; children.remaining() >= BoxHeader::kSize; start = children.position()) {
        const std::optional<BoxHeader> header = read_box_header(children);
        if (!header) break;
        if (std::ranges::find(kinds, header->type) != kinds.end()) return start;
        children.skip(header->payload_size);
    }
    return payload.size();
}

bool holds_boxes_only(uint32_t type) {
    constexpr uint32_t kLists[] = {fourcc("trak"), fourcc("tref"), fourcc("edts"), fourcc("mdia"),
                                   fourcc("minf"), fourcc("dinf"), fourcc("stbl")};
    return std::ranges::find(kLists, type) != std::end(kLists);
}

}  // namespace kvx::mp4
