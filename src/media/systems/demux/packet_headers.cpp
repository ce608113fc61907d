#include "media/systems/demux/packet_headers.h"

#include <bit>

#include "primitives/bitstream/bit_reader.h"

namespace kvx::systems {
namespace {

/// PTS_DTS_flags, and in MPEG-1 the four bits that open the time stamps.
constexpr uint32_t kPtsOnly = 2, kPtsAndDts = 3;

/// 33 bits in parts of 3, 15 and 15, each followed by a marker bit.
int64_t read_time_stamp(BitReader& bits, bool& marked) {
    int64_t value = 0;
    for (const int width : {3, 15, 15}) {
        value = value << width | bits.read(width);
        const bool marker = bits.read(1) == 1;
        marked = marked && marker;
    }
    return value;
}

int64_t read_time_stamp(BitReader& bits) {
    bool marked = true;
    return read_time_stamp(bits, marked);
}

/// Time stamps whose marker bits are not set (ISO/IEC 13818-1 2.4.3.7, ISO/IEC 11172-1 2.4.3.3) are damaged, and the
/// packet keeps neither.
void read_time_stamps(BitReader& bits, uint32_t flags, PesHeader& header) {
    if (flags != kPtsOnly && flags != kPtsAndDts) return;
    bool marked = true;
    bits.skip(4);
    const int64_t pts = read_time_stamp(bits, marked);
    std::optional<int64_t> dts;
    if (flags == kPtsAndDts) {
        bits.skip(4);
        dts = read_time_stamp(bits, marked);
    }
    if (!marked) return;
    header.pts = pts;
    header.dts = dts;
}

std::optional<PesHeader> parse_mpeg2_fields(BitReader& bits) {
    PesHeader header;
    bits.skip(8);
    const uint32_t flags = bits.read(2);
    bits.skip(6);
    header.size = kPesFixedHeaderSize + bits.read(8);
    read_time_stamps(bits, flags, header);
    if (bits.position() > 8 * header.size) return PesHeader{.size = header.size};
    return header;
}

/// Where the optional fields of the MPEG-2 PES header that `bytes` open end, as its flags list them (2.4.3.6); nothing
/// where `bytes` end before the lengths that tell it.
std::optional<size_t> end_of_optional_fields(ByteSpan bytes) {
    constexpr size_t kFlagsAt = 7, kEscrSize = 6, kEsRateSize = 3, kCrcSize = 2, kPrivateDataSize = 16;
    if (bytes.size() <= kFlagsAt) return std::nullopt;
    const uint8_t flags = bytes[kFlagsAt];
    const uint32_t times = flags >> 6;
    size_t end = kPesFixedHeaderSize + (times == kPtsAndDts ? 2 : times == kPtsOnly ? 1 : 0) * kTimeStampSize;
    if (flags & 0x20) end += kEscrSize;
    if (flags & 0x10) end += kEsRateSize;
    if (flags & 0x08) ++end;  // DSM_trick_mode_flag
    if (flags & 0x04) ++end;  // additional_copy_info_flag
    if (flags & 0x02) end += kCrcSize;
    if (!(flags & 0x01)) return end;  // PES_extension_flag
    if (end >= bytes.size()) return std::nullopt;
    const uint8_t extension = bytes[end++];
    if (extension & 0x80) end += kPrivateDataSize;
    if (extension & 0x40) {  // pack_header_field_flag, and pack_field_length
        if (end >= bytes.size()) return std::nullopt;
        end += 1 + bytes[end];
    }
    if (extension & 0x20) end += 2;  // program_packet_sequence_counter_flag
    if (extension & 0x10) end += 2;  // P-STD_buffer_flag
    if (extension & 0x01) {          // PES_extension_flag_2, and PES_extension_field_length
        if (end >= bytes.size()) return std::nullopt;
        end += 1 + (bytes[end] & 0x7F);
    }
    return end;
}

std::optional<PesHeader> parse_mpeg1_fields(BitReader& bits) {
    constexpr int kMaxStuffingBytes = 16;
    constexpr uint32_t kStdBufferPrefix = 1, kNoTimeStamps = 0x0F;
    for (int i = 0; i < kMaxStuffingBytes && bits.peek(1); ++i) bits.skip(8);
    if (bits.peek(2) == kStdBufferPrefix) bits.skip(16);
    PesHeader header;
    if (const uint32_t flags = bits.peek(4); flags == kPtsOnly || flags == kPtsAndDts)
        read_time_stamps(bits, flags, header);
    else if (bits.read(8) != kNoTimeStamps)
        return std::nullopt;
    header.size = bits.position() / 8;
    return header;
}

}  // namespace

std::optional<PackHeader> parse_pack_header(ByteSpan bytes) {
    BitReader bits(bytes);
    bits.skip(32);
    PackHeader header;
    header.is_mpeg2 = bits.peek(2) == 1;
    if (!header.is_mpeg2 && bits.peek(4) != 2) return std::nullopt;
    header.size = header.is_mpeg2 ? kMpeg2PackHeaderSize : kMpeg1PackHeaderSize;
    if (bytes.size() < header.size) return std::nullopt;
    bits.skip(header.is_mpeg2 ? 2 : 4);
    header.system_clock_reference = read_time_stamp(bits) * kClockTicksPerTimeStampTick;
    if (header.is_mpeg2) {
        header.system_clock_reference += bits.read(9);
        // pack_stuffing_length counts bytes of 0xFF (2.5.3.4), and a start code follows them: where damage raised it,
        // the header ends where they do. Bytes beyond `bytes` are taken as stuffing.
        const size_t stuffing = bytes[kMpeg2PackHeaderSize - 1] & kMostPackStuffing;
        for (size_t i = 0; i < stuffing; ++i) {
            const size_t at = kMpeg2PackHeaderSize + i;
            if (at < bytes.size() && bytes[at] != kStuffingByte) break;
            ++header.size;
        }
    }
    return header;
}

bool is_media_stream_id(uint8_t id) {
    return id == stream_id::kPrivate1 || kAudioStreamIds.contains(id) || kVideoStreamIds.contains(id) ||
           kExtensionStreamIds.contains(id);
}

std::optional<PesHeader> parse_pes_header(ByteSpan bytes, PesEnd end) {
    BitReader bits(bytes);
    // In a transport stream a packet begins where payload_unit_start_indicator says (2.4.3.3): a prefix a bit away
    // from 00 00 01 there, in front of the fields of MPEG-2, is one that damage spoilt.
    const uint32_t prefix = bits.read(24);
    const bool spoilt_prefix = end == PesEnd::kByNextUnitStart && std::has_single_bit(prefix ^ 1);
    // There too the PID tells the stream (2.4.3.2), so a stream_id that damage made one of the streams that have no
    // optional fields (Table 2-21), or no stream's, is one that damage spoilt where those of MPEG-2 follow it.
    const bool spoilt_id = !is_media_stream_id(static_cast<uint8_t>(bits.read(8)));
    if ((prefix != 1 && !spoilt_prefix) || (spoilt_id && (end != PesEnd::kByNextUnitStart || spoilt_prefix)))
        return std::nullopt;
    const size_t packet_length = bits.read(16);
    if ((spoilt_prefix || spoilt_id) && bits.peek(2) != 2) return std::nullopt;
    const uint32_t time_flags = bits.peek(10) & 3;  // PTS_DTS_flags, where the fields are of MPEG-2
    // A transport stream carries the fields of MPEG-2 alone (2.4.3.6), so where damage spoilt the '10' in front of
    // them they are read as such, if their time stamps keep their marker bits.
    std::optional<PesHeader> header;
    if (bits.peek(2) != 2 && end == PesEnd::kByNextUnitStart) {
        BitReader fields = bits;
        header = parse_mpeg2_fields(fields);
        if (time_flags == 1 || (time_flags != 0 && !header->pts)) header.reset();
    }
    const bool mpeg2 = header || bits.peek(2) == 2;
    if (!header) header = mpeg2 ? parse_mpeg2_fields(bits) : parse_mpeg1_fields(bits);
    // Only stuffing bytes stand between the fields and the header's stated end (2.4.3.7): where a start code stands
    // there, damage raised PES_header_data_length, and the payload begins at the start code.
    if (const std::optional<size_t> fields = mpeg2 ? end_of_optional_fields(bytes) : std::nullopt;
        header && fields && *fields < header->size) {
        size_t at = *fields;
        while (at < header->size && at < bytes.size() && bytes[at] == kStuffingByte) ++at;
        if (at < header->size && at + 3 <= bytes.size() && load_be<uint32_t>(&bytes[at]) >> 8 == 1) header->size = at;
    }
    if (!header || header->size > bytes.size()) return std::nullopt;
    // Behind a spoilt stream_id, time stamps whose markers fail say that no PES header stands there.
    if (spoilt_id && (time_flags == 1 || (time_flags != 0 && !header->pts))) return std::nullopt;
    if (end == PesEnd::kByLength && packet_length != 0 && header->size > kPacketPrefixSize + packet_length)
        return std::nullopt;
    return header;
}

bool parse_transport_packet(ByteSpan bytes, TransportPacket& packet) {
    constexpr uint8_t kScrambled = 0x80, kHasAdaptationField = 0x20, kHasPayload = 0x10;
    constexpr uint8_t kDiscontinuityFlag = 0x80, kPcrFlag = 0x10;
    constexpr size_t kFlagsAndPcrSize = 7;
    if (bytes.size() <= kTransportHeaderSize) return false;
    const uint8_t control = bytes[3];
    packet = {.pid = pid_of(bytes.data()),
              .payload_unit_start = (bytes[1] & 0x40) != 0,
              .continuity_counter = control & 0x0F};
    if ((control & kScrambled) || !(control & (kHasAdaptationField | kHasPayload))) return false;
    if (packet.pid == pid::kNull || packet.pid == pid::kConditionalAccess || packet.pid == pid::kStreamDescription)
        return false;

    ByteSpan rest = bytes.subspan(kTransportHeaderSize);
    if (control & kHasAdaptationField) {
        const size_t length = rest[0];
        if (length >= rest.size()) return false;
        packet.discontinuity = length > 0 && (rest[1] & kDiscontinuityFlag);
        if (length >= kFlagsAndPcrSize && (rest[1] & kPcrFlag)) {
            const uint64_t fields = load_be<uint64_t>(rest.data());
            const auto base = static_cast<int64_t>(fields >> 15) % kTimeStampPeriod;
            packet.program_clock_reference = base * kClockTicksPerTimeStampTick + (fields & 0x1FF);
        }
        rest = rest.subspan(1 + length);
    }
    if (control & kHasPayload) packet.payload = rest;
    return true;
}

bool has_sync_bytes(ByteSpan bytes, size_t offset, size_t packet_size) {
    if (offset + kTransportPacketSize > bytes.size()) return false;
    for (size_t i = 0; i < kPacketsToSynchronise && offset < bytes.size(); ++i, offset += packet_size)
        if (bytes[offset] != kSyncByte) return false;
    return true;
}

}  // namespace kvx::systems
