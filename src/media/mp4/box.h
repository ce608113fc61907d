// The box, of which an MP4 file is a tree (ISO/IEC 14496-12, 4.2).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "primitives/bitstream/byte_cursor.h"

namespace kvx::mp4 {

struct BoxHeader {
    static constexpr size_t kSize = 8;
    static constexpr size_t kLargeSize = 16;

    uint32_t type = 0;
    uint64_t payload_size = 0;
    bool open_ended = false;  ///< Its size field is 0.
};

/// Nothing when the bytes run out or the size is below the header's own. A box of boxes of size 0 extends to the end of
/// what holds it, as the last box of a file extends to the file's end (4.2): to the end of the cursor.
std::optional<BoxHeader> read_box_header(ByteCursor& cursor);

/// The same for a box among `siblings`, the boxes that may follow it in what holds it. A size below the header's own,
/// as damage leaves it, or one of 0 for a box of fields, tells nothing of where the box ends: it ends where the next of
/// them begins, or with what holds it.
std::optional<BoxHeader> read_box_header(ByteCursor& cursor, std::span<const uint32_t> siblings);

/// The same for a box of a sample entry, whose boxes damage may shrink (see `mended_shrunk_size`): a size of 1 whose
/// 64-bit size runs past what holds the box or falls below its header's own is read as one of 0, whose end nothing
/// tells, as the bits behind the type are the box's own.
std::optional<BoxHeader> read_entry_box_header(ByteCursor& cursor);

/// The first field of a full box.
struct FullBox {
    explicit FullBox(ByteCursor& payload) : version(payload.u8()), flags(payload.be24()) {}

    bool has(uint32_t flag) const { return (flags & flag) != 0; }
    /// A time or a duration: 32 bits in version 0, 64 in version 1.
    uint64_t read_time(ByteCursor& payload) const { return version == 1 ? payload.be64() : payload.be32(); }

    int version;
    uint32_t flags;
};

/// The bytes of a box's payload up to the first box in it of one of `kinds`, boxes that only the box's parent holds:
/// such a box tells that the size is damaged, and the parent's next box begins with it.
size_t extent_before(ByteSpan payload, std::span<const uint32_t> kinds);

/// Whether the payload of a box of `type` is boxes alone, such as a track's edit box ("edts").
bool holds_boxes_only(uint32_t type);

/// The payload size of a table box of a sample table (ISO/IEC 14496-12 8.5.2, 8.6.1.2 to 8.7.5) whose size damage
/// changed: where the size that its entry count implies ends it where a box of `siblings` or its parent's end stands,
/// and the size that it states doesn't, the implied one. `rest` holds the bytes from its payload to its parent's end.
uint64_t mended_table_size(uint32_t type, ByteSpan rest, uint64_t stated, std::span<const uint32_t> siblings);

/// The payload size of a box of boxes whose size damage changed: where no box begins at the `stated` end, and its
/// boxes, one after the other, end together where one flipped bit of its 32-bit size would put it, or within a box
/// header's bytes of the stated end, at the end of `rest`, the bytes from its payload to its parent's end, or where a
/// box begins there, that size; where several do, the one where a box of `siblings`, the boxes that the parent holds,
/// or the parent's end follows. Where no such end is found, and one of its boxes runs past the stated end, the first
/// end of them from there on that a box of `siblings` or the parent's end follows. Else `stated`.
uint64_t mended_list_size(ByteSpan rest, uint64_t stated, std::span<const uint32_t> siblings = {});

/// The payload size of a box of fields of one size for each version, a movie, track or media header or a media
/// information header (ISO/IEC 14496-12 8.2.2, 8.3.2, 8.4.2, 8.4.5), or a movie fragment header, track fragment decode
/// time or track fragment header, whose fields its flags tell (8.8.5, 8.8.12, 8.8.7), or a handler, whose name ends its
/// fields (8.4.3), whose size damage changed: where
/// no box begins at its `stated` end and one begins behind its fields, or `rest`, the bytes from its payload to its
/// parent's end, ends there, the size of its fields. Else `stated`.
uint64_t mended_fields_size(uint32_t type, ByteSpan rest, uint64_t stated);

/// The payload size of a box of fields whose size damage enlarged, so that no box begins at its `stated` end within
/// `rest`, the bytes from its payload to its parent's end, or one that a box of `siblings`, the boxes that the parent
/// holds, begins in front of and holds: where such a box begins within it, followed by another box or the parent's
/// end, the bytes up to that one. Else `stated`.
uint64_t mended_fields_end(ByteSpan rest, uint64_t stated, std::span<const uint32_t> siblings);

/// The payload size of a box whose size damage shrank, so that neither a box nor the end of `rest`, the bytes from its
/// payload to its parent's end, stands at its `stated` end: where, a little further on, boxes begin that end together
/// with `rest`, the bytes up to them. Else `stated`.
uint64_t mended_shrunk_size(ByteSpan rest, uint64_t stated);

/// The type among `kinds` of a box whose `type` damage changed by a bit, where what it holds tells it: a table whose
/// entry count gives its size (8.6.1.2 to 8.7.5, 8.6.6), or an edit box (8.6.5), which opens with an edit list. Else
/// `type`, as for a box of one of `kinds`, or one that more than one of them could be.
uint32_t unflipped_type(uint32_t type, ByteSpan payload, std::span<const uint32_t> kinds);

/// Where a box begins, among the bytes that it was read from; no header for none.
struct BoxPlace {
    uint32_t type = 0;
    const uint8_t* header = nullptr;
};

/// Calls `visit(type, payload)` for each box in `parent`. A box whose size runs past the parent, as damage makes it,
/// ends with the parent, and is named in `oversized` unless that names one already: what it holds is read if it is
/// whole. Where the parent's own `kinds` are given, a box of boxes ends likewise before a box of those kinds within it.
/// `visiting`, where given, is the box that is visited. False when a header can't be read, when a visit reads past its
/// payload, or when it answers false.
/// With `table_siblings`, the boxes of a sample table, a table box's size that damage changed is mended; with
/// `mend_shrunk`, a size that damage shrank, as of the boxes of a sample entry.
template <typename Visit>
bool for_each_box(ByteCursor parent, Visit visit, BoxPlace* oversized = nullptr, std::span<const uint32_t> kinds = {},
                  BoxPlace* visiting = nullptr, std::span<const uint32_t> table_siblings = {},
                  bool mend_shrunk = false) {
    // QuickTime may end a list of boxes with four zero bytes.
    while (parent.remaining() >= BoxHeader::kSize) {
        const uint8_t* const begins = parent.rest().data();
        const ByteCursor at_header = parent;
        std::optional<BoxHeader> header =
            mend_shrunk ? read_entry_box_header(parent) : read_box_header(parent, table_siblings);
        // Among the boxes of a track, one whose size damage set below its header's own, or to 1 for a 64-bit size that
        // runs past the parent, ends where the next begins.
        const bool large_past_parent = header && parent.rest().data() - begins == BoxHeader::kLargeSize &&
                                       header->payload_size > parent.remaining();
        if ((!header || large_past_parent) && table_siblings.empty() && !kinds.empty()) {
            parent = at_header;
            header = read_box_header(parent, kinds);
        }
        if (!header) return false;
        if (!table_siblings.empty())
            header->payload_size = mended_table_size(header->type, parent.rest(), header->payload_size, table_siblings);
        if (holds_boxes_only(header->type) && parent.rest().data() - begins == BoxHeader::kSize)
            header->payload_size = mended_list_size(parent.rest(), header->payload_size, kinds);
        if (!kinds.empty() && !holds_boxes_only(header->type) && parent.rest().data() - begins == BoxHeader::kSize) {
            header->payload_size = mended_fields_size(header->type, parent.rest(), header->payload_size);
            header->payload_size = mended_fields_end(parent.rest(), header->payload_size, kinds);
        }
        if (mend_shrunk && (!header->open_ended || header->payload_size == 0))
            header->payload_size = mended_shrunk_size(parent.rest(), header->payload_size);
        size_t size = std::min<uint64_t>(header->payload_size, parent.remaining());
        if (!kinds.empty() && holds_boxes_only(header->type)) size = extent_before(parent.rest().first(size), kinds);
        const bool damaged = size < header->payload_size;
        if (damaged && oversized && !oversized->header) *oversized = {header->type, begins};
        if (visiting) *visiting = {header->type, begins};
        ByteCursor payload = parent.child(size);
        if (!visit(header->type, payload) || payload.overrun()) return false;
    }
    return !parent.overrun();
}

}  // namespace kvx::mp4
