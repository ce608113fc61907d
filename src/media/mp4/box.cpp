#include "media/mp4/box.h"

#include <algorithm>
#include <bit>
#include <cctype>

#include "media/mp4/fragment_fields.h"
#include "primitives/bitstream/byte_order.h"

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

namespace {

/// The payload size that a table box's entry count implies, where the box is a table of entries of one size, or the
/// sample descriptions, whose entries state their sizes.
std::optional<uint64_t> implied_table_size(uint32_t type, ByteSpan rest) {
    ByteCursor fields(rest);
    const uint32_t version_and_flags = fields.be32();
    const uint32_t version = version_and_flags >> 24, flags = version_and_flags & 0xFFFFFF;
    const auto of = [&](uint64_t entry_size) { return 8 + uint64_t{fields.be32()} * entry_size; };
    std::optional<uint64_t> size;
    switch (type) {
        case fourcc("stts"):
        case fourcc("ctts"):
        case fourcc("co64"): size = of(8); break;
        case fourcc("stss"):
        case fourcc("stco"): size = of(4); break;
        case fourcc("stsc"): size = of(12); break;
        case fourcc("elst"): size = of(version == 1 ? 20 : 12); break;  // 8.6.6
        case fourcc("stsz"): {
            const uint32_t sample_size = fields.be32(), count = fields.be32();
            size = 12 + (sample_size == 0 ? uint64_t{count} * 4 : 0);
            break;
        }
        case fourcc("trun"): {
            // 8.8.8: behind the version and flags, the fields that they name.
            size = 4 + RunLayout{flags, fields.be32()}.size();
            break;
        }
        case fourcc("stsd"): {
            // 8.5.2: an entry count, then sample entries, each a box that states its own size.
            uint64_t entries = 8;
            for (uint32_t count = fields.be32(); count > 0 && !fields.overrun(); --count) {
                const uint32_t entry_size = fields.be32();
                if (entry_size < BoxHeader::kSize) return std::nullopt;
                entries += entry_size;
                fields.skip(entry_size - 4);
            }
            size = entries;
            break;
        }
        case fourcc("stz2"): {
            fields.skip(3);
            const uint64_t field_size = fields.u8(), count = fields.be32();
            size = 12 + (count * field_size + 7) / 8;
            break;
        }
        default: break;
    }
    return fields.overrun() ? std::nullopt : size;
}

/// Whether a box of one of `kinds` begins `at` bytes into `rest`, or `rest` ends there.
bool boundary_at(ByteSpan rest, uint64_t at, std::span<const uint32_t> kinds) {
    if (at == rest.size()) return true;
    if (at > rest.size() || rest.size() - at < BoxHeader::kSize) return false;
    ByteCursor next(rest.subspan(at));
    const uint32_t size = next.be32(), type = next.be32();
    return size >= BoxHeader::kSize && size <= rest.size() - at && std::ranges::find(kinds, type) != kinds.end();
}

/// The type of a box that begins `at` bytes into `rest`, as a box's own: its type is of letters, digits or spaces, and
/// it fits, or its size, of 0 or 1, tells nothing. 0 at the end of `rest`; nothing where no such box begins.
std::optional<uint32_t> plausible_box_at(ByteSpan rest, uint64_t at) {
    if (at == rest.size()) return 0;
    if (at > rest.size()) return std::nullopt;
    ByteCursor next(rest.subspan(static_cast<size_t>(at)));
    const std::optional<BoxHeader> header = read_entry_box_header(next);
    if (!header || header->payload_size > next.remaining()) return std::nullopt;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto letter = static_cast<char>(header->type >> shift);
        if (!std::isalnum(static_cast<unsigned char>(letter)) && letter != ' ') return std::nullopt;
    }
    return header->type;
}

}  // namespace

std::optional<BoxHeader> read_box_header(ByteCursor& cursor, std::span<const uint32_t> siblings) {
    ByteCursor damaged = cursor;
    const std::optional<BoxHeader> header = read_box_header(cursor);
    // A size of 1, for a 64-bit size behind the type, whose 64 bits run past what holds the box, end it where neither a
    // box of `siblings` nor the end of its parent stands, or fall below its header's own, is damaged too: the bits
    // behind the type are the box's own.
    const bool large_misplaced = header && cursor.position() - damaged.position() == BoxHeader::kLargeSize &&
                                 !boundary_at(cursor.rest(), header->payload_size, siblings);
    if (siblings.empty() || (header && !(header->open_ended && header->payload_size == 0) && !large_misplaced))
        return header;
    damaged.skip(4);  // the size
    const uint32_t type = damaged.be32();
    if (damaged.overrun()) return std::nullopt;
    cursor = damaged;
    const ByteSpan rest = cursor.rest();
    uint64_t end = 0;
    while (!boundary_at(rest, end, siblings)) ++end;
    return BoxHeader{.type = type, .payload_size = end};
}

std::optional<BoxHeader> read_entry_box_header(ByteCursor& cursor) {
    ByteCursor damaged = cursor;
    const std::optional<BoxHeader> header = read_box_header(cursor);
    const bool large = damaged.remaining() >= 4 && load_be<uint32_t>(damaged.rest().data()) == 1;
    if (!large || (header && header->payload_size <= cursor.remaining())) return header;
    damaged.skip(4);  // the size
    const uint32_t type = damaged.be32();
    if (damaged.overrun()) return std::nullopt;
    cursor = damaged;
    return BoxHeader{.type = type, .payload_size = 0, .open_ended = true};
}

uint32_t unflipped_type(uint32_t type, ByteSpan payload, std::span<const uint32_t> kinds) {
    if (std::ranges::find(kinds, type) != kinds.end()) return type;
    const auto holds_as = [&](uint32_t kind) {
        if (kind == fourcc("edts"))
            return payload.size() >= BoxHeader::kSize && load_be<uint32_t>(payload.data() + 4) == fourcc("elst");
        return implied_table_size(kind, payload) == payload.size();
    };
    std::optional<uint32_t> found;
    for (const uint32_t kind : kinds) {
        if (std::popcount(kind ^ type) != 1 || !holds_as(kind)) continue;
        if (found) return type;
        found = kind;
    }
    return found.value_or(type);
}

uint64_t mended_table_size(uint32_t type, ByteSpan rest, uint64_t stated, std::span<const uint32_t> siblings) {
    const std::optional<uint64_t> implied = implied_table_size(type, rest);
    if (!implied || *implied == stated || boundary_at(rest, stated, siblings)) return stated;
    return boundary_at(rest, *implied, siblings) ? *implied : stated;
}

uint64_t mended_fields_size(uint32_t type, ByteSpan rest, uint64_t stated) {
    // The payload of each version, its version and flags included.
    struct Fields {
        uint32_t type;
        uint64_t version0, version1;
    };
    static constexpr Fields kFixed[] = {{fourcc("mvhd"), 100, 112}, {fourcc("tkhd"), 84, 96}, {fourcc("mdhd"), 24, 36},
                                        {fourcc("vmhd"), 12, 12},   {fourcc("smhd"), 8, 8},   {fourcc("hmhd"), 20, 20},
                                        {fourcc("nmhd"), 4, 4},     {fourcc("mfhd"), 8, 8},   {fourcc("tfdt"), 8, 12},
                                        {fourcc("mehd"), 8, 12},    {fourcc("trex"), 24, 24}};
    const auto fixed = std::ranges::find(kFixed, type, &Fields::type);
    if ((fixed == std::end(kFixed) && type != fourcc("tfhd") && type != fourcc("hdlr")) || rest.size() < 4)
        return stated;
    uint64_t fields = 0;
    if (type == fourcc("hdlr")) {
        // 8.4.3: its version and flags, pre_defined, handler_type and three reserved words, then its name, which a zero
        // ends; QuickTime's name counts its bytes in front instead.
        constexpr size_t kBeforeName = 24;
        if (rest.size() <= kBeforeName) return stated;
        const ByteSpan name = rest.subspan(kBeforeName);
        const uint64_t terminated = kBeforeName + static_cast<uint64_t>(std::ranges::find(name, 0) - name.begin()) + 1;
        fields = plausible_box_at(rest, terminated) ? terminated : kBeforeName + 1 + name[0];
    } else if (type == fourcc("tfhd")) {
        // Its flags tell which fields follow the track's number (8.8.7).
        fields = header_fields_size(load_be<uint32_t>(rest.data()) & 0xFFFFFF);
    } else {
        fields = rest[0] == 1 ? fixed->version1 : fixed->version0;
    }
    // Fields of zeros followed by letters, as a handler's, read as a box of size 0 where damage moved the end there, or
    // of size 1 where the next box's size ends in 1, whose 64-bit size then tells nothing.
    const bool box_at_stated =
        plausible_box_at(rest, stated) && (stated + 4 > rest.size() || load_be<uint32_t>(rest.data() + stated) > 1);
    if (stated == fields || box_at_stated || !plausible_box_at(rest, fields)) return stated;
    return fields;
}

uint64_t mended_fields_end(ByteSpan rest, uint64_t stated, std::span<const uint32_t> siblings) {
    if (stated >= rest.size()) return stated;
    // A box at the stated end may be one that a box of `siblings` holds, where that one begins within and ends behind
    // it: a box can't end inside its sibling.
    const bool box_at_stated = plausible_box_at(rest, stated).has_value();
    for (uint64_t at = 0; at + BoxHeader::kSize <= stated; ++at) {
        // The type first, which rules out nearly every spot at the cost of a load.
        if (std::ranges::find(siblings, load_be<uint32_t>(rest.data() + at + 4)) == siblings.end() ||
            !plausible_box_at(rest, at))
            continue;
        ByteCursor box(rest.subspan(static_cast<size_t>(at)));
        const std::optional<BoxHeader> header = read_box_header(box);
        if (!header) continue;
        const uint64_t end = at + (rest.size() - at - box.remaining()) + header->payload_size;
        if ((!box_at_stated || end > stated) && plausible_box_at(rest, end)) return at;
    }
    return stated;
}

uint64_t mended_shrunk_size(ByteSpan rest, uint64_t stated) {
    constexpr uint64_t kReach = 64;
    if (plausible_box_at(rest, stated)) return stated;
    // Whether boxes, one after the other from `at`, end with `rest`.
    const auto boxes_end_from = [&](uint64_t at) {
        while (at < rest.size()) {
            if (!plausible_box_at(rest, at)) return false;
            ByteCursor box(rest.subspan(static_cast<size_t>(at)));
            const std::optional<BoxHeader> header = read_box_header(box);
            if (!header || header->open_ended) return false;
            at = rest.size() - box.remaining() + header->payload_size;
        }
        return at == rest.size();
    };
    for (uint64_t at = stated + 1; at <= std::min<uint64_t>(stated + kReach, rest.size()); ++at)
        if (boxes_end_from(at)) return at;
    return stated;
}

uint64_t mended_list_size(ByteSpan rest, uint64_t stated, std::span<const uint32_t> siblings) {
    // A box that begins where the size says the list ends tells that the size is right, and a box in the list
    // enlarged.
    const auto box_at = [&](uint64_t at) { return plausible_box_at(rest, at); };
    // Zeros of the last box's fields followed by the letters of the next box's type read as a box of size 0 there.
    if (box_at(stated) && (stated + 4 > rest.size() || load_be<uint32_t>(rest.data() + stated) != 0)) return stated;
    // Its boxes, one after the other, up to one that ends where a flipped bit of the size would end it, else one that
    // ends within a box header's bytes of the stated end, where no box but an empty one fits between them, and none
    // begins at the stated end. Of several such ends, one where a box of `siblings` or the end of `rest` follows is the
    // list's.
    // A box of the list that runs past the stated end is damage too: the list ends with the first of its boxes from
    // there on that a box of `siblings` or the parent's end follows, as where damage halved its size.
    enum class Fit { kNone, kNear, kFlipped };
    uint64_t mended = stated;
    Fit fit = Fit::kNone;
    std::optional<uint64_t> past_crossing;
    bool crossed = false;
    ByteCursor children(rest);
    while (children.remaining() >= BoxHeader::kSize) {
        const uint64_t start = children.position();
        const std::optional<BoxHeader> header = read_box_header(children);
        if (!header || header->open_ended || header->payload_size > children.remaining()) break;
        children.skip(static_cast<size_t>(header->payload_size));
        const uint64_t end = children.position();
        crossed = crossed || (start < stated && end > stated);
        const bool flipped = end > stated && std::popcount((end + BoxHeader::kSize) ^ (stated + BoxHeader::kSize)) == 1;
        const bool near = (end < stated ? stated - end : end - stated) <= BoxHeader::kSize;
        if (flipped || near || (crossed && !past_crossing)) {
            const std::optional<uint32_t> next = box_at(end);
            if (!next && flipped) break;
            const bool followed = next && (*next == 0 || std::ranges::find(siblings, *next) != siblings.end());
            if ((flipped || near) && next && followed) return end;
            if ((flipped || near) && next && fit < (flipped ? Fit::kFlipped : Fit::kNear)) {
                mended = end;
                fit = flipped ? Fit::kFlipped : Fit::kNear;
            }
            if (crossed && followed && !siblings.empty()) past_crossing = end;
        }
        if (end > stated && end - stated > UINT32_MAX) break;
    }
    return fit == Fit::kNone && past_crossing ? *past_crossing : mended;
}

bool holds_boxes_only(uint32_t type) {
    constexpr uint32_t kLists[] = {fourcc("trak"), fourcc("tref"), fourcc("edts"), fourcc("mdia"), fourcc("minf"),
                                   fourcc("dinf"), fourcc("stbl"), fourcc("traf"), fourcc("mvex")};
    return std::ranges::find(kLists, type) != std::end(kLists);
}

}  // namespace kvx::mp4
