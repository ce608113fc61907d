// The headers of packs, PES packets and transport packets (ISO/IEC 13818-1 2.4.3, 2.5.3; ISO/IEC 11172-1 2.4.3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "media/systems/syntax/codes.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx::systems {

struct PackHeader {
    bool is_mpeg2 = false;
    size_t size = 0;
    int64_t system_clock_reference = 0;  ///< At 27 MHz
};

/// `bytes` begin at a pack start code. Nothing when they are too few or of neither version.
std::optional<PackHeader> parse_pack_header(ByteSpan bytes);

struct PesHeader {
    size_t size = 0;
    std::optional<int64_t> pts;  ///< 33 bits at 90 kHz
    std::optional<int64_t> dts;
};

/// Whether packets of this stream carry media behind a full PES header.
bool is_media_stream_id(uint8_t id);

/// What ends a PES packet: its PES_packet_length, as in a program stream, or in a transport stream the packet whose
/// payload_unit_start_indicator begins the next (ISO/IEC 13818-1 2.4.3.7), where a length too short for the header
/// is damage to that field alone.
enum class PesEnd { kByLength, kByNextUnitStart };

/// `bytes` begin at a packet's start code, and its first bits tell MPEG-1 from MPEG-2 syntax. Nothing for a packet of
/// another kind, a broken header, or one that ends beyond `bytes` or, ended by its length, beyond its packet.
std::optional<PesHeader> parse_pes_header(ByteSpan bytes, PesEnd end = PesEnd::kByLength);

struct TransportPacket {
    int pid = 0;
    bool payload_unit_start = false;
    int continuity_counter = 0;
    /// discontinuity_indicator: on the PCR_PID, the next clock reference begins a new time base (2.4.3.5).
    bool discontinuity = false;
    std::optional<int64_t> program_clock_reference;  ///< At 27 MHz
    ByteSpan payload;
};

/// `bytes` begin at a sync byte. False for a packet that is scrambled, broken or of no use to anybody, and `packet`
/// then holds garbage. The fields are written where the caller keeps them: a reader parses every packet, and copying
/// a returned one cost more than parsing it.
bool parse_transport_packet(ByteSpan bytes, TransportPacket& packet);

/// How many packets in a row must begin with a sync byte before it is believed.
inline constexpr size_t kPacketsToSynchronise = 3;
/// How far into a stream its first packets are looked for: a recorder's header, or damage to the first packets, may
/// stand in front of them.
inline constexpr size_t kMostBytesBeforePackets = 3072;

/// Whether a sync byte stands at `offset` and at the next two multiples of `packet_size`, as far as `bytes` reach.
bool has_sync_bytes(ByteSpan bytes, size_t offset, size_t packet_size);

}  // namespace kvx::systems
