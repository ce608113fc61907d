// Edits the packets of transport streams that a test has had made, where no writer makes what the test needs.
#pragma once

#include <cstdint>
#include <span>

#include "support/files.h"

namespace jobs {

inline constexpr size_t kTransportPacketSize = 188;

/// The CRC_32 of a section (ISO/IEC 13818-1 Annex A).
uint32_t section_crc(std::span<const uint8_t> bytes);

/// The stream without the packets of `pid`: its program table still declares what they carried.
support::Bytes without_pid(std::span<const uint8_t> stream, int pid);

/// The stream with every section that begins in a packet of `pid` behind no adaptation field claiming a length of one
/// byte, and its CRC_32 spoilt, so that no length makes it whole.
support::Bytes with_sections_damaged(std::span<const uint8_t> stream, int pid);

/// The stream with each copy of its program map on `map_pid` that begins before `listed_from` bytes in left without
/// the entry of `pid`, as version 0 of the map, and each later copy, the entry kept, as version 1: the map lists the
/// stream from there on. Each copy is behind no adaptation field and ends in its packet.
support::Bytes with_stream_listed_from(std::span<const uint8_t> stream, int map_pid, int pid, size_t listed_from);

/// The stream with the bytes that the packets of `pid` carry of their elementary stream zeroed: their headers and the
/// PES packets' headers stay.
support::Bytes with_elementary_bytes_zeroed(std::span<const uint8_t> stream, int pid);

/// The stream with each PES packet of `pid` cut anew into transport packets, the first of which holds only `head`
/// bytes of it behind an adaptation field of stuffing, as some writers fill a packet's room: a PES header longer than
/// that runs on into the next packet of `pid`. The packets of `pid` carry no clock reference any more.
support::Bytes with_pes_packets_recut(std::span<const uint8_t> stream, int pid, size_t head);

/// Two streams of one programme each, on PIDs of their own, as one of both programmes: their packets interleaved
/// evenly, and a program association of both in place of theirs. The second's program map must lie on 0x1100.
support::Bytes two_programmes(std::span<const uint8_t> first, std::span<const uint8_t> second);

}  // namespace jobs
