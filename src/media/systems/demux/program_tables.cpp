#include "media/systems/demux/program_tables.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "primitives/bitstream/byte_cursor.h"
#include "primitives/signal/crc.h"

namespace kvx::systems {
namespace {

constexpr int kPidMask = 0x1FFF;
constexpr int kLengthMask = 0x0FFF;
constexpr int kVersionMask = 0x1F;

struct Section {
    int table_id_extension = 0;
    int version = 0;
    ByteCursor body;  ///< Up to the CRC
};

/// Whether the CRC_32 that ends a section holds (ISO/IEC 13818-1 Annex A): over all of the section's bytes, its CRC
/// included, the decoder's register comes to 0.
bool crc_holds(ByteSpan section) {
    uint32_t running = 0;  // the register's complement
    crc32_msb_first(section.data(), static_cast<int>(section.size()), &running);
    return running == ~uint32_t{0};
}

/// Puts back the one bit whose flip the CRC_32 of `section`, which fails, tells, as storage or a link that spoils one
/// bit leaves a table; whether the CRC_32 then holds.
bool mend_flipped_bit(std::vector<uint8_t>& section) {
    uint32_t running = 0;
    crc32_msb_first(section.data(), static_cast<int>(section.size()), &running);
    const std::optional<size_t> bit = crc32_msb_first_flipped_bit(section.size(), ~running);
    if (!bit) return false;
    section[*bit / 8] ^= static_cast<uint8_t>(0x80 >> *bit % 8);
    return crc_holds(section);
}

constexpr size_t kFieldsBeforeLength = 3;  // table_id, section_length

/// Gives `section`, the section at the front of `from_table`, the section_length under which its CRC_32 holds, where
/// damage changed the field: the field lies under the CRC, so each length that the packet holds is tried with the
/// field set to it. A check that holds by chance at a wrong length is a 2^-32 event for each length tried.
bool mend_length(ByteSpan from_table, std::vector<uint8_t>& section) {
    constexpr size_t kShortest = 9;  // table_id_extension to last_section_number, and the CRC_32
    if (from_table.size() < kFieldsBeforeLength + kShortest) return false;
    const size_t stated = load_be<uint16_t>(&from_table[1]) & kLengthMask;
    for (size_t length = kShortest; kFieldsBeforeLength + length <= from_table.size(); ++length) {
        if (length == stated) continue;
        section.assign(from_table.begin(), from_table.begin() + static_cast<ptrdiff_t>(kFieldsBeforeLength + length));
        section[1] = static_cast<uint8_t>((section[1] & ~(kLengthMask >> 8)) | length >> 8);
        section[2] = static_cast<uint8_t>(length);
        if (crc_holds(section)) return true;
    }
    return false;
}

/// Nothing for a section that damage spoilt, whose CRC_32 fails where the section lies whole in the packet, but for
/// one flipped bit or a damaged length, which its CRC_32 tells and `mended` then holds the section without:
/// the table comes again, and a damaged copy that lost or retyped a stream would cost it, but a short file may hold
/// one copy alone.
std::optional<Section> parse_only_section(ByteSpan payload, TableId table_id, std::vector<uint8_t>& mended) {
    ByteCursor packet(payload);
    packet.skip(packet.u8());  // pointer_field
    ByteSpan from_table = packet.rest();
    if (static_cast<TableId>(packet.u8()) != table_id) return std::nullopt;
    size_t length = packet.be16() & kLengthMask;
    const bool is_whole = kFieldsBeforeLength + length <= from_table.size();
    if (is_whole && !crc_holds(from_table.first(kFieldsBeforeLength + length))) {
        mended.assign(from_table.begin(), from_table.begin() + static_cast<ptrdiff_t>(kFieldsBeforeLength + length));
        if (!mend_flipped_bit(mended) && !mend_length(from_table, mended)) return std::nullopt;
        length = mended.size() - kFieldsBeforeLength;
        from_table = mended;
    } else if (!is_whole && !packet.overrun() && mend_length(from_table, mended)) {
        length = mended.size() - kFieldsBeforeLength;
        from_table = mended;
    }
    ByteCursor fields = ByteCursor(from_table.subspan(std::min(kFieldsBeforeLength, from_table.size()))).child(length);
    Section section;
    section.table_id_extension = fields.be16();
    section.version = fields.u8() >> 1 & kVersionMask;
    const bool is_only_section = fields.be16() == 0;  // section_number, last_section_number
    if (!is_only_section || fields.remaining() < kCrcSize) return std::nullopt;
    section.body = fields.child(fields.remaining() - kCrcSize);
    return section;
}

/// A descriptor that runs past the loop's end is dropped.
std::vector<Descriptor> parse_descriptors(ByteCursor loop) {
    std::vector<Descriptor> descriptors;
    while (!loop.empty()) {
        const uint8_t tag = loop.u8();
        const ByteSpan body = loop.take(loop.u8());
        if (!loop.overrun()) descriptors.push_back({tag, {body.begin(), body.end()}});
    }
    return descriptors;
}

}  // namespace

std::optional<ProgramAssociation> parse_program_association(ByteSpan payload) {
    std::vector<uint8_t> mended;
    auto section = parse_only_section(payload, TableId::kProgramAssociation, mended);
    if (!section) return std::nullopt;
    ProgramAssociation table = {.transport_stream_id = section->table_id_extension, .version = section->version};
    for (ByteCursor& body = section->body; body.remaining() >= 4;) {
        const int number = body.be16();
        const int map_pid = body.be16() & kPidMask;
        if (number != 0) table.programs.push_back({number, map_pid});
    }
    return table;
}

std::optional<ProgramMap> parse_program_map(ByteSpan payload) {
    std::vector<uint8_t> mended;
    auto section = parse_only_section(payload, TableId::kProgramMap, mended);
    if (!section) return std::nullopt;
    ByteCursor& body = section->body;
    ProgramMap map = {.program_number = section->table_id_extension, .version = section->version};
    map.pcr_pid = body.be16() & kPidMask;
    map.descriptors = parse_descriptors(body.child(body.be16() & kLengthMask));
    while (body.remaining() >= 5) {
        ProgramMapEntry entry;
        entry.stream_type = static_cast<StreamType>(body.u8());
        entry.id = body.be16() & kPidMask;
        entry.descriptors = parse_descriptors(body.child(body.be16() & kLengthMask));
        // Each elementary_PID has one entry (2.4.4.8). A map that lists one again, as some broadcasters' muxers list
        // AC-3 first as MPEG audio and then as a private stream with its descriptor, describes its stream by the later
        // entry; the descriptors of both are kept.
        const auto listed = std::ranges::find(map.entries, entry.id, &ProgramMapEntry::id);
        if (listed == map.entries.end()) {
            map.entries.push_back(std::move(entry));
            continue;
        }
        map.relisted.push_back(*listed);
        listed->stream_type = entry.stream_type;
        entry.descriptors.insert(entry.descriptors.end(), listed->descriptors.begin(), listed->descriptors.end());
        listed->descriptors = std::move(entry.descriptors);
    }
    if (body.overrun()) return std::nullopt;
    return map;
}

std::optional<ProgramMap> parse_program_stream_map(ByteSpan packet) {
    constexpr size_t kMinLength = 10, kMaxLength = 1018;
    ByteCursor body(packet);
    body.skip(kPacketPrefixSize);
    if (body.remaining() < kMinLength || body.remaining() > kMaxLength) return std::nullopt;
    ProgramMap map = {.version = body.u8() & kVersionMask};
    body.skip(1);
    map.descriptors = parse_descriptors(body.child(body.be16()));
    ByteCursor entries = body.child(body.be16());
    while (entries.remaining() >= 4) {
        ProgramMapEntry& entry = map.entries.emplace_back();
        entry.stream_type = static_cast<StreamType>(entries.u8());
        entry.id = entries.u8();
        entry.descriptors = parse_descriptors(entries.child(entries.be16()));
    }
    if (entries.overrun()) return std::nullopt;
    return map;
}

}  // namespace kvx::systems
