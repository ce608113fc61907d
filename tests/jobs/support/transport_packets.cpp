/*
 * Edits transport streams in memory, packet by packet, and returns the result as new bytes while
 * the input stays as it is. Each walk steps by kTransportPacketSize from the first byte and looks
 * for no sync byte, so a stream must begin with a whole packet. A cut packet at the end stays
 * where a copy is edited in place, and is dropped where the output is put together from packets.
 * Where a section is built anew, its length is set before section_crc runs, since the checksum
 * covers it.
 */
#include "jobs/support/transport_packets.h"

#include <algorithm>
#include <vector>

#include "primitives/signal/crc.h"

namespace jobs {
namespace {

constexpr int kAssociationPid = 0x0000, kServiceDescriptionPid = 0x0011;
/// Where ffmpeg puts its only program map, and where the second programme's map must lie.
constexpr int kFirstMapPid = 0x1000, kSecondMapPid = 0x1100;
/// Packets between two copies of the program association.
constexpr size_t kAssociationInterval = 40;

int pid_of(std::span<const uint8_t> packet) {
    return (packet[1] & 0x1F) << 8 | packet[2];
}

// The views point into `stream`, whose bytes must outlive them. The association is left out
// because two_programmes writes its own, which names both maps.
std::vector<std::span<const uint8_t>> media_packets(std::span<const uint8_t> stream) {
    std::vector<std::span<const uint8_t>> packets;
    for (size_t at = 0; at + kTransportPacketSize <= stream.size(); at += kTransportPacketSize) {
        const auto packet = stream.subspan(at, kTransportPacketSize);
        if (pid_of(packet) != kAssociationPid && pid_of(packet) != kServiceDescriptionPid) packets.push_back(packet);
    }
    return packets;
}

/// A program_association_section of programmes 1 and 2 (ISO/IEC 13818-1 2.4.4.3).
support::Bytes association_section() {
    support::Bytes section = {0x00, 0xB0, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x00};
    for (const auto& [number, pid] : {std::pair{1, kFirstMapPid}, {2, kSecondMapPid}}) {
        section.insert(section.end(), {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number),
                                       static_cast<uint8_t>(0xE0 | pid >> 8), static_cast<uint8_t>(pid)});
    }
    // section_length counts the bytes behind its own field, the CRC_32 included: 8 bytes of header
    // and two programmes of 4 make 16, so it is 16 - 3 + 4 = 17.
    section[2] = static_cast<uint8_t>(section.size() - 3 + 4);
    const uint32_t crc = section_crc(section);
    for (int shift = 24; shift >= 0; shift -= 8) section.push_back(static_cast<uint8_t>(crc >> shift));
    return section;
}

}  // namespace

// Callers run it over all of a section before the CRC_32 and append the result high byte first.
uint32_t section_crc(std::span<const uint8_t> bytes) {
    uint32_t running = 0;
    kvx::crc32_msb_first(bytes.data(), static_cast<int>(bytes.size()), &running);
    return ~running;
}

support::Bytes without_pid(std::span<const uint8_t> stream, int pid) {
    support::Bytes kept;
    for (size_t at = 0; at + kTransportPacketSize <= stream.size(); at += kTransportPacketSize) {
        const auto packet = stream.subspan(at, kTransportPacketSize);
        if (pid_of(packet) != pid) kept.insert(kept.end(), packet.begin(), packet.end());
    }
    return kept;
}

support::Bytes with_sections_damaged(std::span<const uint8_t> stream, int pid) {
    support::Bytes damaged(stream.begin(), stream.end());
    for (size_t at = 0; at + kTransportPacketSize <= damaged.size(); at += kTransportPacketSize) {
        uint8_t* const packet = &damaged[at];
        // Without an adaptation field, byte 4 is the pointer_field, which tells how many bytes lie
        // between it and the section that starts here.
        if (pid_of({packet, kTransportPacketSize}) != pid || !(packet[1] & 0x40) || (packet[3] & 0x20)) continue;
        uint8_t* const section = packet + 5 + packet[4];
        // Worked out before section_length is overwritten below, as it locates the CRC_32 in the
        // section's last 4 bytes. The section must end within this packet.
        const size_t end = 3 + ((section[1] & 0x0F) << 8 | section[2]);
        for (size_t byte = end - 4; byte < end; ++byte) section[byte] ^= 0xFF;
        // A section_length of 1 is too short even for the 4 bytes of the CRC_32; the flags in the
        // upper half of the byte stay.
        section[1] &= 0xF0;
        section[2] = 1;
    }
    return damaged;
}

// `listed_from` is a byte offset into the stream: map sections in packets that begin before it
// lose the entry of `pid`, those from it on keep it. Each section must lie whole in one packet.
support::Bytes with_stream_listed_from(std::span<const uint8_t> stream, int map_pid, int pid, size_t listed_from) {
    support::Bytes edited(stream.begin(), stream.end());
    for (size_t at = 0; at + kTransportPacketSize <= edited.size(); at += kTransportPacketSize) {
        uint8_t* const packet = &edited[at];
        if (pid_of({packet, kTransportPacketSize}) != map_pid || !(packet[1] & 0x40) || (packet[3] & 0x20)) continue;
        uint8_t* const section = packet + 5 + packet[4];
        const size_t end = 3 + ((section[1] & 0x0F) << 8 | section[2]) - 4;
        // The header up to program_info_length and its descriptors, then each stream's entry (ISO/IEC 13818-1 2.4.4.8).
        const size_t entries = 12 + ((section[10] & 0x0F) << 8 | section[11]);
        const bool listed = at >= listed_from;
        // A copy, because the section's place in the packet is overwritten before the table goes
        // back. It only ever loses entries, so it fits where the old one stood.
        support::Bytes table(section, section + entries);
        for (size_t entry = entries; entry + 5 <= end;) {
            const size_t size = 5 + ((section[entry + 3] & 0x0F) << 8 | section[entry + 4]);
            if (listed || ((section[entry + 1] & 0x1F) << 8 | section[entry + 2]) != pid)
                table.insert(table.end(), section + entry, section + entry + size);
            entry += size;
        }
        // The mask keeps the reserved bits and current_next_indicator. The version goes from 0 to
        // 1 where the stream becomes listed, which is how a reader learns that the table has
        // changed.
        table[5] = static_cast<uint8_t>((table[5] & 0xC1) | (listed ? 1 : 0) << 1);  // version_number
        // With two streams and no descriptors, leaving one out gives 12 + 5 = 17 bytes and a
        // length of 17 - 3 + 4 = 18.
        const size_t length = table.size() - 3 + 4;
        table[1] = static_cast<uint8_t>((table[1] & 0xF0) | length >> 8);
        table[2] = static_cast<uint8_t>(length);
        const uint32_t crc = section_crc(table);
        for (int shift = 24; shift >= 0; shift -= 8) table.push_back(static_cast<uint8_t>(crc >> shift));
        // Stuffing up to the packet's end also wipes what a longer old section would leave behind
        // the new one.
        std::fill(section, packet + kTransportPacketSize, 0xFF);
        std::ranges::copy(table, section);
    }
    return edited;
}

// Packet headers, adaptation fields and PES headers stay, so the time stamps can still be read
// while the payload behind them is all zeros.
support::Bytes with_elementary_bytes_zeroed(std::span<const uint8_t> stream, int pid) {
    support::Bytes spoilt(stream.begin(), stream.end());
    for (size_t at = 0; at + kTransportPacketSize <= spoilt.size(); at += kTransportPacketSize) {
        uint8_t* const packet = &spoilt[at];
        const int adaptation_field_control = packet[3] >> 4 & 3;
        if (pid_of({packet, kTransportPacketSize}) != pid || !(adaptation_field_control & 1)) continue;
        // An adaptation field of 7 bytes puts the payload at 4 + 1 + 7 = 12; a PES header with 5
        // bytes of data then moves the start to 12 + 9 + 5 = 26.
        size_t start = 4 + (adaptation_field_control & 2 ? 1 + packet[4] : 0);
        // PES_header_data_length ends the header of a packet that payload_unit_start_indicator says begins here.
        if (packet[1] & 0x40) start += 9 + packet[start + 8];
        if (start < kTransportPacketSize) std::fill(packet + start, packet + kTransportPacketSize, 0);
    }
    return spoilt;
}

// The first packet of each PES packet carries at most `head` bytes of it, which must not be more
// than a transport packet has room for behind its header. Packets of other PIDs pass straight
// through, so those that lay among the pieces of a PES packet come out ahead of it.
support::Bytes with_pes_packets_recut(std::span<const uint8_t> stream, int pid, size_t head) {
    support::Bytes recut;
    int continuity = 0;
    // Each PES packet is cut anew where the next begins, or where the stream ends.
    const auto cut = [&](support::Bytes& pes) {
        for (size_t at = 0, piece = 0; at < pes.size(); ++piece) {
            const size_t room = kTransportPacketSize - 4, taken = std::min(piece == 0 ? head : room, pes.size() - at);
            const bool stuffed = taken < room;
            recut.insert(recut.end(),
                         {0x47, static_cast<uint8_t>((piece == 0 ? 0x40 : 0) | pid >> 8), static_cast<uint8_t>(pid),
                          static_cast<uint8_t>((stuffed ? 0x30 : 0x10) | continuity)});
            // The counter runs on across PES packets, as the new packets differ in number from the
            // old and can't keep their counters.
            continuity = (continuity + 1) & 0xF;
            if (stuffed) {
                // adaptation_field_length, then flags of nothing and stuffing bytes (ISO/IEC 13818-1 2.4.3.5)
                const size_t length = room - taken - 1;
                // Of 184 bytes of room, 100 taken leave a length of 83: one byte of length, one of
                // flags and 82 of stuffing fill the other 84. With 183 taken the length is 0, and
                // its byte alone fills the gap.
                recut.push_back(static_cast<uint8_t>(length));
                if (length > 0) recut.push_back(0x00);
                recut.insert(recut.end(), length > 0 ? length - 1 : 0, 0xFF);
            }
            recut.insert(recut.end(), pes.begin() + static_cast<ptrdiff_t>(at),
                         pes.begin() + static_cast<ptrdiff_t>(at + taken));
            at += taken;
        }
        pes.clear();
    };
    support::Bytes pes;
    for (size_t at = 0; at + kTransportPacketSize <= stream.size(); at += kTransportPacketSize) {
        const auto packet = stream.subspan(at, kTransportPacketSize);
        if (pid_of(packet) != pid) {
            recut.insert(recut.end(), packet.begin(), packet.end());
            continue;
        }
        const int adaptation_field_control = packet[3] >> 4 & 3;
        // A packet with no payload is dropped, not copied.
        if (!(adaptation_field_control & 1)) continue;
        // The first call finds `pes` empty and writes nothing.
        if (packet[1] & 0x40) cut(pes);
        const auto payload = packet.subspan(4 + (adaptation_field_control & 2 ? 1 + packet[4] : 0));
        pes.insert(pes.end(), payload.begin(), payload.end());
    }
    // No later start follows the last PES packet, so it is written here.
    cut(pes);
    return recut;
}

// No PID is renumbered, so the two streams must not share any besides those that media_packets
// drops, and their maps must lie where the association says.
support::Bytes two_programmes(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    const auto ones = media_packets(first), twos = media_packets(second);
    const support::Bytes section = association_section();
    support::Bytes joined;
    int continuity = 0;
    // The shares sent are compared by cross-multiplying, and a tie goes to the first: 4 packets
    // against 2 come out as first, second, first, first, second, first. `count` leaves out the
    // association packets themselves.
    for (size_t one = 0, two = 0, count = 0; one < ones.size() || two < twos.size(); ++count) {
        // True at count 0 too, so the association comes ahead of all media packets.
        if (count % kAssociationInterval == 0) {
            const uint8_t header[] = {0x47, 0x40, 0x00, static_cast<uint8_t>(0x10 | continuity++ % 16), 0x00};
            const size_t start = joined.size();
            joined.insert(joined.end(), std::begin(header), std::end(header));
            joined.insert(joined.end(), section.begin(), section.end());
            // Stuffing behind the section brings the packet to its full size.
            joined.resize(start + kTransportPacketSize, 0xFF);
        }
        // Each takes its turn where it has come less far through its own packets.
        const bool first_turn = two == twos.size() || (one < ones.size() && one * twos.size() <= two * ones.size());
        const auto packet = first_turn ? ones[one++] : twos[two++];
        joined.insert(joined.end(), packet.begin(), packet.end());
    }
    return joined;
}

}  // namespace jobs
