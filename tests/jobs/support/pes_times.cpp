#include "jobs/support/pes_times.h"

#include <algorithm>

#include "jobs/support/transport_packets.h"

namespace jobs {
namespace {

/// A PTS or DTS field of a PES header (ISO/IEC 13818-1 2.4.3.7): 33 bits behind a 4-bit prefix, in three parts that
/// each end with a marker bit.
int64_t read_time(const uint8_t* field) {
    return int64_t{field[0] >> 1 & 7} << 30 | field[1] << 22 | (field[2] >> 1) << 15 | field[3] << 7 | field[4] >> 1;
}

void write_time(uint8_t* field, int64_t time) {
    time &= (int64_t{1} << 33) - 1;
    field[0] = static_cast<uint8_t>((field[0] & 0xF0) | (time >> 30 & 7) << 1 | 1);
    field[1] = static_cast<uint8_t>(time >> 22);
    field[2] = static_cast<uint8_t>((time >> 15 & 0x7F) << 1 | 1);
    field[3] = static_cast<uint8_t>(time >> 7);
    field[4] = static_cast<uint8_t>((time & 0x7F) << 1 | 1);
}

/// Retimes the PES packet that begins at `pes`, of which `size` bytes lie in one piece, if its stream_id is among the
/// 32 of MPEG audio from 0xC0, or the 16 of MPEG video from 0xE0, that `first_id` begins.
void retime_pes(uint8_t* pes, size_t size, uint8_t first_id, const Retime& retime, int& number) {
    const uint8_t mask = first_id == 0xC0 ? 0xE0 : 0xF0;
    if (size < 14 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[3] & mask) != first_id) return;
    const int times = pes[7] >> 6;  // PTS_DTS_flags
    if (!(times & 2)) return;
    const int64_t time = read_time(pes + 9), shift = retime(time, number++) - time;
    write_time(pes + 9, time + shift);
    if (times == 3 && size >= 19) write_time(pes + 14, read_time(pes + 14) + shift);
}

/// Calls `visit(pes, size)` for the start of each PES packet in the stream, with the bytes of it that lie in one piece.
void visit_pes_packets(std::span<uint8_t> stream, const std::function<void(uint8_t*, size_t)>& visit) {
    if (!stream.empty() && stream[0] == 0x47) {
        for (size_t at = 0; at + kTransportPacketSize <= stream.size(); at += kTransportPacketSize) {
            uint8_t* const packet = &stream[at];
            const int adaptation_field_control = packet[3] >> 4 & 3;
            if (!(packet[1] & 0x40) || !(adaptation_field_control & 1)) continue;  // payload_unit_start_indicator
            const size_t start = 4 + (adaptation_field_control & 2 ? 1 + packet[4] : 0);
            if (start < kTransportPacketSize) visit(packet + start, kTransportPacketSize - start);
        }
        return;
    }
    // A program stream: pack headers (ISO/IEC 13818-1 2.5.3.3), and packets that tell their lengths.
    for (size_t at = 0; at + 6 <= stream.size();) {
        uint8_t* const unit = &stream[at];
        if (unit[0] != 0 || unit[1] != 0 || unit[2] != 1) break;
        if (unit[3] == 0xBA) {
            if (at + 14 > stream.size()) break;
            at += 14 + (unit[13] & 7);  // pack_stuffing_length
        } else if (unit[3] == 0xB9) {
            at += 4;
        } else {
            const size_t length = 6 + (size_t{unit[4]} << 8 | unit[5]);
            if (at + length > stream.size()) break;
            visit(unit, length);
            at += length;
        }
    }
}

}  // namespace

support::Bytes with_sound_times(std::span<const uint8_t> stream, const Retime& retime) {
    support::Bytes retimed(stream.begin(), stream.end());
    int number = 0;
    visit_pes_packets(retimed, [&](uint8_t* pes, size_t size) { retime_pes(pes, size, 0xC0, retime, number); });
    return retimed;
}

support::Bytes with_picture_times(std::span<const uint8_t> stream, const Retime& retime) {
    support::Bytes retimed(stream.begin(), stream.end());
    int number = 0;
    visit_pes_packets(retimed, [&](uint8_t* pes, size_t size) { retime_pes(pes, size, 0xE0, retime, number); });
    return retimed;
}

support::Bytes without_first_stamps(std::span<const uint8_t> stream, int count) {
    constexpr uint8_t kStuffingByte = 0xFF;
    support::Bytes unstamped(stream.begin(), stream.end());
    std::map<int, int> cleared;  // By stream_id
    visit_pes_packets(unstamped, [&](uint8_t* pes, size_t size) {
        const bool is_media = pes[3] == 0xBD || (pes[3] >= 0xC0 && pes[3] <= 0xEF);
        if (size < 19 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !is_media || pes[6] >> 6 != 2) return;
        // Only PTS_DTS_flags, which the stamps that follow the header's length come first for, so that the stuffing
        // takes their place.
        const int times = pes[7] >> 6;
        if (!(times & 2) || (pes[7] & 0x3F) || cleared[pes[3]]++ >= count) return;
        std::fill_n(pes + 9, times == 3 ? 10 : 5, kStuffingByte);
        pes[7] = 0;
    });
    return unstamped;
}

support::Bytes without_sound_stamps(std::span<const uint8_t> stream) {
    constexpr uint8_t kStuffingByte = 0xFF;
    constexpr size_t kHeaderDataAt = 9;  // After PES_header_data_length
    support::Bytes unstamped(stream.begin(), stream.end());
    visit_pes_packets(unstamped, [&](uint8_t* pes, size_t size) {
        const bool is_sound = pes[3] == 0xBD || (pes[3] >= 0xC0 && pes[3] <= 0xDF);
        if (size < kHeaderDataAt || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !is_sound || pes[6] >> 6 != 2) return;
        const int times = pes[7] >> 6;  // PTS_DTS_flags
        const size_t stamps = times == 3 ? 10 : times == 2 ? 5 : 0, data_length = pes[8];
        if (stamps == 0 || kHeaderDataAt + data_length > size || stamps > data_length) return;
        uint8_t* const data = pes + kHeaderDataAt;
        std::copy(data + stamps, data + data_length, data);
        std::fill(data + data_length - stamps, data + data_length, kStuffingByte);
        pes[7] &= 0x3F;
    });
    return unstamped;
}

std::map<int, std::vector<int64_t>> presentation_stamps(std::span<const uint8_t> stream) {
    support::Bytes bytes(stream.begin(), stream.end());
    std::map<int, std::vector<int64_t>> stamps;
    visit_pes_packets(bytes, [&](uint8_t* pes, size_t size) {
        // A packet of private stream 1, audio or video in MPEG-2 syntax ('10' behind the length) whose PTS_DTS_flags
        // tell a PTS
        const bool is_media = pes[3] == 0xBD || (pes[3] >= 0xC0 && pes[3] <= 0xEF);
        if (size >= 14 && pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && is_media && pes[6] >> 6 == 2 && pes[7] & 0x80)
            stamps[pes[3]].push_back(read_time(pes + 9));
    });
    return stamps;
}

std::vector<PictureStamps> picture_stamps(std::span<const uint8_t> stream) {
    support::Bytes bytes(stream.begin(), stream.end());
    std::vector<PictureStamps> stamps;
    visit_pes_packets(bytes, [&](uint8_t* pes, size_t size) {
        const bool is_video = pes[3] >= 0xE0 && pes[3] <= 0xEF;
        if (size < 19 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !is_video || pes[6] >> 6 != 2) return;
        const int times = pes[7] >> 6;  // PTS_DTS_flags
        if (times & 2) stamps.push_back({read_time(pes + 9), read_time(pes + (times == 3 ? 14 : 9))});
    });
    return stamps;
}

}  // namespace jobs
