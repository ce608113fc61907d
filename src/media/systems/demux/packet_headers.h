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

enum class Medium : uint8_t { kNone, kVideo, kAudio };
/// What the stream_id of a PES packet says its stream carries (Table 2-22): pictures, or sound of MPEG audio. Nothing
/// for private_stream_1, whose packets carry sound of other codings (AC-3, DTS, LPCM) and data alike.
constexpr Medium medium_of_stream_id(int id) {
    return kVideoStreamIds.contains(id)   ? Medium::kVideo
           : kAudioStreamIds.contains(id) ? Medium::kAudio
                                          : Medium::kNone;
}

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

/// Walks the transport packets that lie one after another from the start of `bytes`, as bytes held ahead of a read:
/// each is `packet_size` long, with `prefix_size` bytes in front of its sync byte (an arrival time) and maybe parity
/// behind. Packets that `parse_transport_packet` refuses are passed over. The walk ends with the last whole packet, or
/// at one whose sync byte is lost: where packets begin after it is known only once a reader has found several sync
/// bytes in a row again, and nothing there is taken as following what came before.
class PacketWalk {
public:
    PacketWalk(ByteSpan bytes, size_t prefix_size, size_t packet_size)
        : bytes_(bytes), prefix_size_(prefix_size), packet_size_(packet_size) {}

    /// Moves to the next packet; false where the walk ends.
    bool next() {
        for (offset_ = next_offset_; offset_ + packet_size_ <= bytes_.size(); offset_ += packet_size_) {
            const ByteSpan fields = bytes_.subspan(offset_ + prefix_size_, kTransportPacketSize);
            if (fields[0] != kSyncByte) {
                lost_sync_ = true;
                break;
            }
            if (parse_transport_packet(fields, packet_)) {
                next_offset_ = offset_ + packet_size_;
                return true;
            }
        }
        next_offset_ = offset_ = bytes_.size();
        return false;
    }

    const TransportPacket& packet() const { return packet_; }
    /// Where the packet begins in the bytes, with its prefix.
    size_t offset() const { return offset_; }
    /// The bytes behind the packet.
    ByteSpan rest() const { return bytes_.subspan(next_offset_); }
    /// Whether the walk ended at a lost sync byte, before the bytes did.
    bool lost_sync() const { return lost_sync_; }

private:
    ByteSpan bytes_;
    size_t prefix_size_, packet_size_;
    size_t offset_ = 0, next_offset_ = 0;
    bool lost_sync_ = false;
    TransportPacket packet_;
};

}  // namespace kvx::systems
