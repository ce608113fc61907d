#include "media/systems/demux/probe.h"

#include "media/audio/aac/headers/adts_header.h"
#include "media/audio/ac3/headers/sync_frame_header.h"
#include "media/audio/id3_skipper.h"
#include "media/audio/mpeg/headers/frame_header.h"
#include "media/h264/nal_unit.h"
#include "media/mpeg2/headers/start_codes.h"
#include "media/mpeg4/headers/description.h"
#include "media/mpeg4/headers/start_codes.h"
#include "media/systems/demux/packet_headers.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

using namespace systems;
using enum SystemStreamType;

constexpr size_t kMaxLeadIn = 16 << 20;  ///< Of zeros, or of a tag
constexpr size_t kScanLength = kMostBytesBeforePackets;
constexpr size_t kMpeg4TrialLength = 32768;
constexpr size_t kTimedPacketSize = kArrivalTimeSize + kTransportPacketSize;
constexpr size_t kParityPacketSize = kTransportPacketSize + kParitySize;

ByteSpan peek_at(InputWindow& input, size_t offset, size_t count) {
    const ByteSpan bytes = input.peek(offset + count);
    return bytes.subspan(std::min(offset, bytes.size()));
}

/// All ones beyond the end.
uint32_t word_at(InputWindow& input, size_t offset) {
    const ByteSpan bytes = peek_at(input, offset, 4);
    return bytes.size() == 4 ? load_be<uint32_t>(bytes.data()) : UINT32_MAX;
}

size_t count_leading_zeros(InputWindow& input) {
    size_t count = 0;
    while (count < kMaxLeadIn && word_at(input, count) >> 24 == 0) ++count;
    return count;
}

bool is_start_code(uint32_t word) {
    return word >> 8 == 1;
}

bool is_sps_header(uint8_t byte) {
    return h264::nal_unit_type(byte) == h264::NalUnitType::kSps;
}

bool opens_program_stream(uint8_t code) {
    return code == stream_id::kPack || (code >= stream_id::kProgramStreamMap && code <= stream_id::kPrivate2);
}

bool has_packets_at(InputWindow& input, size_t offset, size_t packet_size) {
    if (word_at(input, offset) >> 24 != kSyncByte) return false;
    const ByteSpan bytes = peek_at(input, offset, (kPacketsToSynchronise - 1) * packet_size + 1);
    return bytes.size() > packet_size && has_sync_bytes(bytes, 0, packet_size);
}

/// Whether three frames, whose sizes `frame_size` tells from their headers, follow the zeros and the tag at the start.
bool opens_with_frames(InputWindow& input, size_t (*frame_size)(ByteSpan)) {
    size_t offset = count_leading_zeros(input);
    offset += id3v2_tag_size(peek_at(input, offset, kId3v2HeaderSize));
    for (int frame = 0; frame < 3; ++frame) {
        const size_t size = offset < kMaxLeadIn ? frame_size(peek_at(input, offset, aac::AdtsHeader::kBytes)) : 0;
        if (size == 0) return false;
        offset += size;
    }
    return true;
}

bool IsMpegAudioStream(InputWindow& input) {
    return opens_with_frames(input, [](ByteSpan bytes) {
        const auto header = mpa::parse_frame_header(bytes);
        return header ? header->frame_size() : 0;
    });
}

bool IsAdtsStream(InputWindow& input) {
    return opens_with_frames(input, [](ByteSpan bytes) {
        const auto header = aac::aac_read_adts_header(bytes);
        return header && header->layer == 0 ? header->frame_length : 0;
    });
}

SystemStreamType type_of_start_code(InputWindow& input, uint8_t code) {
    if (opens_program_stream(code)) return kMpeg2Program;
    if (kAudioStreamIds.contains(code) || kVideoStreamIds.contains(code)) return kMpeg2Pes;
    if (code == mpeg2::start_code::kSequenceHeader) return kMpeg2Video;
    if (is_sps_header(code)) return kH264;
    // A layer of a shape that isn't decoded here is still MPEG-4 Visual, for the decoder to refuse by its shape.
    VideoStreamRecord record;
    const Status layer = parse_mpeg4_vol_header(input.peek(kMpeg4TrialLength), record);
    return layer == Status::kOk || layer == Status::kUnsupported ? kMpeg4Video : kUndefined;
}

SystemStreamType type_of_sync_word(uint32_t word) {
    constexpr uint32_t kH263PictureStart = 0x20;  // 22 bits
    constexpr uint32_t kH261PictureStart = 0x10;  // 20 bits
    if (word >> 10 == kH263PictureStart) return kH263;
    if (word >> 12 == kH261PictureStart) return kH261;
    if (word == 1) return kH264;
    return word >> 16 == ac3::kSyncWord ? kMpegAudio : kUndefined;
}

/// Whether a packet of a media stream begins at `offset` and another packet, or a pack, where its length ends: the
/// packets of a program stream that was cut between two packs.
bool has_chained_packet_at(InputWindow& input, size_t offset) {
    const uint32_t word = word_at(input, offset);
    const auto code = static_cast<uint8_t>(word);
    if (!is_start_code(word) || !(kAudioStreamIds.contains(code) || kVideoStreamIds.contains(code))) return false;
    const ByteSpan length = peek_at(input, offset + kStartCodeSize, 2);
    if (length.size() < 2 || load_be<uint16_t>(length.data()) == 0) return false;
    const uint32_t next = word_at(input, offset + kStartCodeSize + 2 + load_be<uint16_t>(length.data()));
    const auto next_code = static_cast<uint8_t>(next);
    return is_start_code(next) && (opens_program_stream(next_code) || kAudioStreamIds.contains(next_code) ||
                                   kVideoStreamIds.contains(next_code));
}

/// For a stream that was cut, or that opens with something else.
SystemStreamType scan_for_structure(InputWindow& input) {
    SystemStreamType elementary = kUndefined;
    // Where no word is left, none of these can begin; a short input ends the scan early.
    for (size_t offset = 0; offset < kScanLength && peek_at(input, offset, 4).size() == 4; ++offset) {
        if (has_packets_at(input, offset, kTransportPacketSize)) return kMpeg2Transport;
        if (has_packets_at(input, offset, kTimedPacketSize)) return kMpeg2TransportTimed;
        if (has_packets_at(input, offset, kParityPacketSize)) return kMpeg2Transport;
        const uint32_t word = word_at(input, offset);
        if (!is_start_code(word)) continue;
        const auto code = static_cast<uint8_t>(word);
        if (opens_program_stream(code) || has_chained_packet_at(input, offset)) return kMpeg2Program;
        // These may be the payload of packets that are still to be found.
        if (elementary == kUndefined && code < 0x80 && is_sps_header(code)) elementary = kH264;
        if (elementary == kUndefined && code == mpeg4::start_code::kVisualObjectSequence) elementary = kMpeg4Video;
    }
    return elementary;
}

/// A stream that was cut begins, for a decoder, at its next sequence parameter set, which may stand a group of pictures
/// further on: several megabytes at a broadcast's rates. Looked for only where the host says that the input is H.264,
/// and as far as zeros or a tag may lead in.
bool has_sequence_parameter_set(InputWindow& input) {
    const ByteSpan bytes = input.peek(kMaxLeadIn);
    for (size_t at = find_start_code(bytes); at + kStartCodeSize <= bytes.size();
         at = find_start_code(bytes, at + kStartCodePrefixSize)) {
        const uint8_t header = bytes[at + kStartCodePrefixSize];
        if (header < 0x80 && is_sps_header(header)) return true;
    }
    return false;
}

}  // namespace

SystemStreamType ProbeStreamType(InputWindow& input, SystemStreamType expected) {
    if (input.peek(4).size() < 4) return kUndefined;
    uint32_t word = word_at(input, 0);
    if (word == fourcc("RIFF")) return word_at(input, 8) == fourcc("AVI ") ? kAvi : kWave;
    if (has_packets_at(input, kArrivalTimeSize, kTimedPacketSize)) return kMpeg2TransportTimed;
    if (has_packets_at(input, 0, kTransportPacketSize) || has_packets_at(input, 0, kParityPacketSize))
        return kMpeg2Transport;
    if (word == 0) word = word_at(input, count_leading_zeros(input) - 2);

    const bool expects_packets = expected == kMpeg2Program || expected == kMpeg2Transport;
    const auto last_byte = static_cast<uint8_t>(word);
    SystemStreamType type = kUndefined;
    if (is_start_code(word))
        type = type_of_start_code(input, last_byte);
    else if (word == 1 || !expects_packets)
        type = type_of_sync_word(word);
    if (type == kUndefined && (IsMpegAudioStream(input) || IsAdtsStream(input))) type = kMpegAudio;
    if (type == kUndefined) type = scan_for_structure(input);
    if (type == kUndefined && expected == kH264 && has_sequence_parameter_set(input)) return kH264;
    return type == kUndefined && !expects_packets && is_sps_header(last_byte) ? kH264 : type;
}

}  // namespace kvx
