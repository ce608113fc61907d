#include "jobs/support/transport_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace jobs {
namespace {

constexpr int kAssociationPid = 0x0000;
/// A receiver's clock recovery waits this long at most between two clock references (ISO/IEC 13818-1 2.7.2).
constexpr int64_t kMaxGap = 27'000'000 / 10;

bool is_video(int stream_type) {
    return stream_type == 0x01 || stream_type == 0x02 || stream_type == 0x10 || stream_type == 0x1B ||
           stream_type == 0xEA;
}

/// A 33-bit time stamp behind its 4-bit prefix, with its three marker bits (2.4.3.7).
std::optional<int64_t> time_stamp(std::span<const uint8_t> at, int prefix) {
    if (at[0] >> 4 != prefix || !(at[0] & 1) || !(at[2] & 1) || !(at[4] & 1)) return std::nullopt;
    return int64_t{at[0] >> 1 & 7} << 30 | int64_t{at[1]} << 22 | int64_t{at[2] >> 1} << 15 | int64_t{at[3]} << 7 |
           at[4] >> 1;
}

int pid_of(std::span<const uint8_t> packet) {
    return (packet[1] & 0x1F) << 8 | packet[2];
}

/// The program_clock_reference of a packet that carries one.
std::optional<int64_t> clock_reference(std::span<const uint8_t> packet) {
    if (!(packet[3] & 0x20) || packet[4] == 0 || !(packet[5] & 0x10)) return std::nullopt;
    const auto field = packet.subspan(6, 6);
    const int64_t base = int64_t{field[0]} << 25 | int64_t{field[1]} << 17 | int64_t{field[2]} << 9 |
                         int64_t{field[3]} << 1 | field[4] >> 7;
    return base * 300 + ((field[4] & 1) << 8 | field[5]);
}

/// The T-STD of one elementary stream (ISO/IEC 13818-1 2.4.2): its transport buffer TB, which takes whole packets and
/// leaks them at Rx, and behind it, for pictures, the multiplexing buffer MB, which leaks at Rbx into the elementary
/// stream buffer EB, or for sound the main buffer B. Access units leave EB and B at their decoding time. Sizes and
/// rates come from the stream's profile and level (2.4.2.3; H.264 by 2.14.3.1 with the limits of Table A-1 of
/// ISO/IEC 14496-10).
struct TargetBuffers {
    double rx = 0;       ///< Bytes a second out of TB
    double rbx = 0;      ///< Out of MB; 0 where there is no MB
    double mb_size = 0;  ///< Bytes
    double eb_size = 0;  ///< Of EB or B
    /// Where the stream's access units outgrow the EB that it states, which no multiplexer could keep them in, the
    /// sizes of MB and EB that a decoder of its level holds: 0 where the stream states the largest.
    double level_mb_size = 0, level_eb_size = 0;
};

constexpr double kTransportBufferSize = 512;

/// Bits per second and bits, by level_idc (ISO/IEC 14496-10 Table A-1, in units of 1000 bits).
std::optional<std::pair<double, double>> h264_limits(int level_idc) {
    constexpr std::array<std::array<int, 3>, 16> kLevels = {{{10, 64, 175},
                                                             {11, 192, 500},
                                                             {12, 384, 1000},
                                                             {13, 768, 2000},
                                                             {20, 2000, 2000},
                                                             {21, 4000, 4000},
                                                             {22, 4000, 4000},
                                                             {30, 10000, 10000},
                                                             {31, 14000, 14000},
                                                             {32, 20000, 20000},
                                                             {40, 20000, 25000},
                                                             {41, 50000, 62500},
                                                             {42, 50000, 62500},
                                                             {50, 135000, 135000},
                                                             {51, 240000, 240000},
                                                             {52, 240000, 240000}}};
    for (const auto& [level, bit_rate, buffer] : kLevels)
        if (level == level_idc) return std::pair{1000.0 * bit_rate, 1000.0 * buffer};
    return std::nullopt;
}

/// From the first sequence parameter set in `bytes` (7.3.2.1.1): BitRate and CpbSize as the NAL HRD takes them where
/// the stream states none (Annex E: cpbBrNalFactor 1200, or 1500 and more for the High profiles).
std::optional<TargetBuffers> h264_buffers(std::span<const uint8_t> bytes) {
    for (size_t at = 0; at + 6 < bytes.size(); ++at) {
        if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1 || (bytes[at + 3] & 0x1F) != 7) continue;
        const int profile_idc = bytes[at + 4];
        const auto limits = h264_limits(bytes[at + 6]);
        if (!limits) return std::nullopt;
        // cpbBrNalFactor / 1200 (Table A-2): High, High 10, and the 4:2:2 and 4:4:4 profiles.
        const double factor = profile_idc == 100 ? 1.25 : profile_idc == 110 ? 3.0 : profile_idc > 100 ? 4.0 : 1.0;
        const double bit_rate = 1.2 * factor * limits->first, cpb = 1.2 * factor * limits->second;
        const double mux = std::max(bit_rate, 2e6);
        return TargetBuffers{.rx = 1.2 * bit_rate / 8,
                             .rbx = bit_rate / 8,
                             .mb_size = (0.004 + 1.0 / 750) * mux / 8,
                             .eb_size = cpb / 8};
    }
    return std::nullopt;
}

/// From the sequence header and its extension (ISO/IEC 13818-2 6.2.2.1, 6.2.2.3): Rmax, the VBV buffer and the largest
/// that the level allows (Table 8-12, 8-13). MB holds what the level's largest VBV buffer holds beyond the stated one:
/// where the stream states less than its pictures take, a decoder of its level has EB of the largest and the MB that
/// goes with it.
std::optional<TargetBuffers> mpeg2_buffers(std::span<const uint8_t> bytes) {
    std::optional<size_t> header;
    for (size_t at = 0; at + 16 < bytes.size(); ++at) {
        if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1) continue;
        if (bytes[at + 3] == 0xB3) header = at;
        if (!header || bytes[at + 3] != 0xB5 || bytes[at + 4] >> 4 != 1) continue;
        const int level = bytes[at + 5] >> 4;
        const double vbv =
            16384.0 * (((bytes[*header + 10] & 0x1F) << 5 | bytes[*header + 11] >> 3) | bytes[at + 8] << 10);
        constexpr std::array<std::array<double, 3>, 4> kLevels = {
            {{10, 4e6, 475136}, {8, 15e6, 1835008}, {6, 60e6, 7340032}, {4, 80e6, 9781248}}};
        for (const auto& [code, rmax, vbv_max] : kLevels)
            if (code == level)
                return TargetBuffers{.rx = 1.2 * rmax / 8,
                                     .rbx = rmax / 8,
                                     .mb_size = ((0.004 + 1.0 / 750) * rmax + vbv_max - vbv) / 8,
                                     .eb_size = vbv / 8,
                                     .level_mb_size = (0.004 + 1.0 / 750) * rmax / 8,
                                     .level_eb_size = vbv_max / 8};
        return std::nullopt;
    }
    return std::nullopt;
}

/// The channels of the ADTS frame that begins `frame` (ISO/IEC 13818-7 6.2): its channel_configuration, or where that
/// is 0, those of the program_config_element that opens its first raw_data_block (8.2.1), each channel pair element
/// two; 0 where neither tells.
int adts_channels(std::span<const uint8_t> frame) {
    if (frame.size() < 7) return 0;
    if (const int configuration = (frame[2] & 0x01) << 2 | frame[3] >> 6; configuration != 0)
        return configuration == 7 ? 8 : configuration;
    size_t bit = 8 * ((frame[1] & 0x01) ? 7 : 9);
    const auto read = [&](int bits) {
        int value = 0;
        for (; bits > 0; --bits, ++bit)
            value = value << 1 | (bit / 8 < frame.size() ? frame[bit / 8] >> (7 - bit % 8) & 1 : 0);
        return value;
    };
    constexpr int kProgramConfigElement = 5;
    if (read(3) != kProgramConfigElement) return 0;
    read(4 + 2 + 4);  // element_instance_tag, object_type, sampling_frequency_index
    const int front = read(4), side = read(4), back = read(4), lfe = read(2);
    read(3 + 4);  // num_assoc_data_elements, num_valid_cc_elements
    for (const int mixdown_bits : {4, 4, 3})
        if (read(1)) read(mixdown_bits);
    int channels = lfe;
    for (int element = 0; element < front + side + back; ++element) {
        channels += read(1) ? 2 : 1;  // is_cpe
        read(4);                      // tag_select
    }
    return bit / 8 < frame.size() ? channels : 0;
}

/// Sound: Rx of 2 Mbit/s and B of 3584 bytes for MPEG audio and AAC of up to two channels, 8976 for AAC of up to
/// eight (2.4.2.3), 2592 for AC-3 (ATSC A/52 Annex A); the channels of AAC are those of the ADTS frame that begins
/// the first PES packet's payload.
/// LPCM of the discs' form, which no standard gives a B, has that of other sound of its channels, or room for two of
/// its frames with their headers besides the multiplex's 736 bytes where that is more, and Rx of 2 Mbit/s or a fifth
/// more than its own rate: the header of its first PES packet tells its frame and channels. It is followed where its
/// packets carry their arrival times, as on the discs; in packets of 188 bytes its stream type is a private one,
/// which 2.4.2 gives no buffers.
std::optional<TargetBuffers> audio_buffers(int stream_type, std::span<const uint8_t> pes, bool has_arrival_times) {
    if (stream_type == 0x03 || stream_type == 0x04) return TargetBuffers{.rx = 2e6 / 8, .eb_size = 3584};
    if (stream_type == 0x0F) {
        const size_t payload = pes.size() >= 9 ? 9 + size_t{pes[8]} : pes.size();
        const int channels = payload < pes.size() ? adts_channels(pes.subspan(payload)) : 0;
        return TargetBuffers{.rx = 2e6 / 8, .eb_size = channels > 2 ? 8976.0 : 3584.0};
    }
    if (stream_type == 0x81) return TargetBuffers{.rx = 2e6 / 8, .eb_size = 2592};
    if (stream_type != 0x80 || !has_arrival_times || pes.size() < 9 || pes.size() < 9 + size_t{pes[8]} + 4)
        return std::nullopt;
    const auto lpcm = pes.subspan(9 + pes[8], 4);
    // By channel_assignment.
    constexpr std::array<int, 12> kChannels = {0, 1, 0, 2, 3, 3, 4, 4, 5, 6, 7, 8};
    const double frame = lpcm[0] << 8 | lpcm[1], headers = 9 + 5 + 4;
    const int channels = kChannels[std::min(lpcm[2] >> 4, 11)];
    return TargetBuffers{.rx = std::max(2e6, 1.2 * 8 * 200 * frame) / 8,
                         .eb_size = std::max(channels > 2 ? 8976.0 : 3584.0, 2 * (frame + headers) + 736)};
}

/// Follows the bytes of one PID through its buffers. Times are in seconds of the 27 MHz clock. A PES packet's header
/// leaves with TB, and its payload is one access unit, decoded at the DTS (or PTS) of its header: the form of the
/// streams checked here. Pictures leave MB by the leak method (2.4.2.3): at Rbx while EB is not full, so that a full EB
/// holds them back in MB.
class TargetDecoder {
public:
    TargetDecoder(int stream_type, bool is_video, bool has_arrival_times)
        : stream_type_(stream_type), is_video_(is_video), has_arrival_times_(has_arrival_times) {}

    /// A packet of the PID that arrives at `arrival` with `payload_bytes` of its elementary stream, where it starts a
    /// PES packet its payload from the PES header on. `fault` takes the name of a rule broken.
    template <typename Fault>
    void packet(double arrival, size_t payload_bytes, std::span<const uint8_t> pes_start, Fault fault) {
        if (!buffers_) {
            if (!pes_start.empty()) first_bytes_.insert(first_bytes_.end(), pes_start.begin(), pes_start.end());
            buffers_ = is_video_ ? (stream_type_ == 0x1B   ? h264_buffers(first_bytes_)
                                    : stream_type_ == 0x02 ? mpeg2_buffers(first_bytes_)
                                                           : std::nullopt)
                                 : audio_buffers(stream_type_, first_bytes_, has_arrival_times_);
            // Other kinds are not followed; pictures wait for their parameters.
            if (!buffers_) return;
        }
        TargetBuffers& b = *buffers_;
        // TB
        const double held = std::max(0.0, tb_free_at_ - arrival) * b.rx;
        if (held + 188 > kTransportBufferSize + 0.5) fault("TB overflowing");
        tb_free_at_ = std::max(arrival, tb_free_at_) + 188 / b.rx;
        advance(tb_free_at_, fault);
        if (!pes_start.empty()) start_unit(pes_start);
        if (payload_bytes == 0) return;
        const auto bytes = static_cast<double>(payload_bytes);
        if (units_.empty()) return fault(std::string(is_video_ ? "EB" : "B") + " taking bytes of no access unit");
        if (units_.back().removed)
            fault(std::string(is_video_ ? "EB" : "B") + " taking an access unit after its decoding time");
        units_.back().size += bytes;
        if (b.level_eb_size > b.eb_size && units_.back().size > b.eb_size) {
            b.mb_size = b.level_mb_size;
            b.eb_size = b.level_eb_size;
        }
        if (b.rbx > 0) {
            // On to MB, which EB drains.
            mb_held_ += bytes;
            units_.back().in_mb += bytes;
            if (mb_held_ > b.mb_size + 0.5) fault("MB overflowing");
        } else {
            eb_held_ += bytes;
            units_.back().in_eb += bytes;
            if (eb_held_ > b.eb_size + 0.5) fault("B overflowing");
        }
        drop_removed();
    }

private:
    struct Unit {
        double decoding = 0;
        double in_mb = 0, in_eb = 0;
        double size = 0;       ///< Bytes so far
        bool removed = false;  ///< Decoded, while bytes of it may still arrive
    };

    void start_unit(std::span<const uint8_t> pes) {
        const int flags = pes.size() > 18 ? pes[7] >> 6 : 0;
        const auto stamp = flags == 3   ? time_stamp(pes.subspan(14, 5), 0b0001)
                           : flags == 2 ? time_stamp(pes.subspan(9, 5), 0b0010)
                                        : std::nullopt;
        // Bytes without a time stamp of their own belong to the access unit before.
        if (!stamp) return;
        units_.push_back({.decoding = static_cast<double>(*stamp) / 90000});
    }

    /// Moves the bytes on from MB into EB, and takes out each access unit at its decoding time, up to `time`.
    template <typename Fault>
    void advance(double time, Fault fault) {
        const TargetBuffers& b = *buffers_;
        while (now_ < time) {
            // The first access unit not yet decoded.
            auto next = std::ranges::find_if(units_, [](const Unit& unit) { return !unit.removed; });
            const double decoding = next == units_.end() ? time : std::min(time, std::max(next->decoding, now_));
            // Whole bytes: what sums leave of a fraction moves no further.
            if (b.rbx > 0 && mb_held_ >= 1 && eb_held_ + 1 <= b.eb_size) {
                const double until =
                    std::min({decoding, now_ + mb_held_ / b.rbx, now_ + (b.eb_size - eb_held_) / b.rbx});
                move_into_eb((until - now_) * b.rbx);
                now_ = until;
                if (now_ < decoding) continue;
            }
            now_ = decoding;
            if (next == units_.end() || next->decoding > now_) continue;
            if (next->in_mb > 0.5) fault("EB taking an access unit after its decoding time");
            eb_held_ -= next->in_eb;
            mb_held_ -= next->in_mb;
            next->in_eb = next->in_mb = 0;
            next->removed = true;
            drop_removed();
        }
    }

    void move_into_eb(double bytes) {
        for (Unit& unit : units_) {
            if (bytes <= 0) break;
            const double moved = std::min(bytes, unit.in_mb);
            unit.in_mb -= moved;
            unit.in_eb += moved;
            mb_held_ -= moved;
            eb_held_ += moved;
            bytes -= moved;
        }
    }

    /// Keeps the last access unit, whose bytes may still come.
    void drop_removed() {
        while (units_.size() > 1 && units_.front().removed) units_.pop_front();
    }

    int stream_type_;
    bool is_video_;
    bool has_arrival_times_;
    std::vector<uint8_t> first_bytes_;
    std::optional<TargetBuffers> buffers_;
    double tb_free_at_ = 0;
    double now_ = 0;  ///< Up to which MB and EB are followed
    double mb_held_ = 0, eb_held_ = 0;
    std::deque<Unit> units_;  ///< In the order of their bytes, which is that of their decoding
};

/// Of each PID, the packets that carry a clock reference and its value.
using ClockReferences = std::map<int, std::vector<std::pair<size_t, int64_t>>>;

class StrictReader {
public:
    /// `arrival_times`, of 192-byte packets, are their own in 27 MHz; none for 188-byte packets.
    StrictReader(TransportReading& reading, const ClockReferences& clocks, std::vector<int64_t> arrival_times)
        : reading_(reading), clocks_(clocks), arrival_times_(std::move(arrival_times)) {}

    void read(std::span<const uint8_t> packet, size_t index) {
        index_ = index;
        if (packet[0] != 0x47) return fault("sync_byte");
        const int pid = pid_of(packet);
        const bool unit_start = packet[1] & 0x40;
        const int control = packet[3] >> 4 & 3, counter = packet[3] & 15;
        if (pid == 0x1FFF) return;
        if (control == 0) return fault("adaptation_field_control 00");
        check_continuity(pid, control, counter);
        size_t payload = 4;
        bool random_access = false;
        if (control & 2) {
            const size_t length = packet[4];
            if (length > 183 || (control == 2 && length != 183) || (control == 3 && length > 182))
                return fault("adaptation_field_length");
            payload = 5 + length;
            if (length > 0) {
                random_access = packet[5] & 0x40;
                const auto clock = clock_reference(packet);
                if (clock && !(control & 1)) ++reading_.lone_clock_references;
                if (clock && pid == pcr_pid_) read_clock(*clock);
            }
        }
        if (streams_.contains(pid)) follow(pid, control & 1 ? packet.subspan(payload) : packet.last(0), unit_start);
        if (!(control & 1)) return;
        const auto data = packet.subspan(payload);
        if (pid == kAssociationPid || pid == map_pid_) return parse_section(data, unit_start);
        if (unit_start && streams_.contains(pid)) read_pes_header(pid, data, random_access);
    }

private:
    void fault(const std::string& rule) { fault(rule, reading_.faults); }
    void fault(const std::string& rule, std::vector<std::string>& faults) {
        if (!seen_.insert(rule).second) return;
        std::ostringstream text;
        text << rule << " (packet " << index_ << ")";
        faults.push_back(text.str());
    }

    void check_continuity(int pid, int control, int counter) {
        const auto last = counters_.find(pid);
        const bool carries_payload = control & 1;
        if (last != counters_.end()) {
            const int expected = carries_payload ? (last->second + 1) % 16 : last->second;
            if (counter != expected) fault("continuity_counter of PID " + std::to_string(pid));
        }
        counters_[pid] = counter;
    }

    void read_clock(int64_t clock) {
        if (clock_ && clock - *clock_ > kMaxGap) fault("PCR more than 100 ms after the one before");
        if (clock_ && clock <= *clock_) fault("PCR not rising");
        clock_ = clock;
        reading_.clock_references.push_back(clock);
    }

    /// The time at which the packet arrives: the bytes between two clock references of the programme arrive at an
    /// even rate (ISO/IEC 13818-1 2.4.2.2), and the rate of the last two holds beyond them. Nothing times the packets
    /// before the first, which a receiver takes as they come: they count as arriving with it. A packet with an
    /// arrival time of its own arrives then, on the clock that the first clock reference sets.
    std::optional<int64_t> arrival(size_t index) const {
        const auto found = clocks_.find(pcr_pid_);
        if (found == clocks_.end() || found->second.size() < 2) return std::nullopt;
        const auto& points = found->second;
        if (!arrival_times_.empty())
            return arrival_times_[index] - arrival_times_[points.front().first] + points.front().second;
        auto after = std::ranges::lower_bound(points, index, {}, &std::pair<size_t, int64_t>::first);
        if (index <= points.front().first) return points.front().second;
        if (after == points.end()) --after;
        const auto& [to, to_clock] = *after;
        const auto& [from, from_clock] = *(after - 1);
        const double rate = static_cast<double>(to_clock - from_clock) / static_cast<double>(to - from);
        return from_clock + std::llround(rate * (static_cast<double>(index) - static_cast<double>(from)));
    }

    /// Through the PID's T-STD, at the time that the clock references give its packet.
    void follow(int pid, std::span<const uint8_t> data, bool unit_start) {
        const auto now = arrival(index_);
        if (!now) return;
        auto decoder =
            decoders_.try_emplace(pid, streams_.at(pid), is_video(streams_.at(pid)), !arrival_times_.empty()).first;
        const bool starts_pes = unit_start && data.size() >= 9 && data[0] == 0 && data[1] == 0 && data[2] == 1;
        const size_t header = starts_pes ? std::min(data.size(), size_t{9} + data[8]) : 0;
        decoder->second.packet(
            static_cast<double>(*now) / 27e6, data.size() - header, starts_pes ? data : data.first(0),
            [&](const std::string& rule) { fault(rule + " of PID " + std::to_string(pid), reading_.buffer_faults); });
    }

    void parse_section(std::span<const uint8_t> data, bool unit_start) {
        if (!unit_start) return;
        const auto section = data.subspan(1 + data[0]);
        const size_t length = (section[1] & 0x0F) << 8 | section[2];
        if (section[0] == 0x00) {
            for (size_t at = 8; at + 4 <= 3 + length - 4; at += 4) {
                const int number = section[at] << 8 | section[at + 1];
                if (number != 0 && map_pid_ < 0) map_pid_ = (section[at + 2] & 0x1F) << 8 | section[at + 3];
            }
        } else if (section[0] == 0x02 && streams_.empty()) {
            pcr_pid_ = (section[8] & 0x1F) << 8 | section[9];
            const size_t info_length = (section[10] & 0x0F) << 8 | section[11];
            for (size_t at = 12 + info_length; at + 5 <= 3 + length - 4;) {
                const int type = section[at], pid = (section[at + 1] & 0x1F) << 8 | section[at + 2];
                streams_[pid] = type;
                if (is_video(type) && video_pid_ < 0) video_pid_ = pid;
                at += 5 + ((section[at + 3] & 0x0F) << 8 | section[at + 4]);
            }
        }
    }

    void read_pes_header(int pid, std::span<const uint8_t> data, bool random_access) {
        if (data.size() < 9 || data[0] != 0 || data[1] != 0 || data[2] != 1) return fault("packet_start_code_prefix");
        const int stream_id = data[3];
        if (stream_id == 0xBE || stream_id == 0xBF) return;
        if (pid == video_pid_) reading_.video_random_access.push_back(random_access);
        const int flags = data[7] >> 6;
        if (flags == 1) return fault("PTS_DTS_flags 01");
        if (flags == 0) return;
        const auto presentation = time_stamp(data.subspan(9, 5), flags == 3 ? 0b0011 : 0b0010);
        const auto decoding = flags == 3 ? time_stamp(data.subspan(14, 5), 0b0001) : presentation;
        if (!presentation || !decoding) return fault("PTS or DTS prefix or marker_bit");
        // A byte is decoded no earlier than it arrives (2.4.2.3).
        if (const auto now = arrival(index_); now && *decoding * 300 < *now)
            fault("DTS behind the PCR of PID " + std::to_string(pid));
    }

    TransportReading& reading_;
    size_t index_ = 0;
    const ClockReferences& clocks_;
    std::vector<int64_t> arrival_times_;
    std::set<std::string> seen_;
    std::map<int, int> counters_;
    std::map<int, int> streams_;  ///< PID to stream type
    std::map<int, TargetDecoder> decoders_;
    int map_pid_ = -1, pcr_pid_ = -1, video_pid_ = -1;
    std::optional<int64_t> clock_;
};

}  // namespace

TransportReading read_strictly(std::span<const uint8_t> stream, size_t packet_size) {
    const size_t prefix = packet_size - 188, count = stream.size() / packet_size;
    const auto packet = [&](size_t index) { return stream.subspan(index * packet_size + prefix, 188); };
    ClockReferences clocks;
    for (size_t index = 0; index < count; ++index)
        if (const auto clock = clock_reference(packet(index)); clock && packet(index)[0] == 0x47)
            clocks[pid_of(packet(index))].emplace_back(index, *clock);
    // A 30-bit count of 27 MHz, which wraps.
    std::vector<int64_t> arrival_times;
    for (size_t index = 0; prefix > 0 && index < count; ++index) {
        const auto at = stream.subspan(index * packet_size, 4);
        const int64_t stamp = (int64_t{at[0]} << 24 | at[1] << 16 | at[2] << 8 | at[3]) & ((1 << 30) - 1);
        const int64_t last = arrival_times.empty() ? stamp : arrival_times.back();
        arrival_times.push_back(last + ((stamp - last) & ((1 << 30) - 1)));
    }
    TransportReading reading;
    StrictReader reader(reading, clocks, std::move(arrival_times));
    for (size_t index = 0; index < count; ++index) reader.read(packet(index), index);
    if (stream.size() % packet_size != 0) reading.faults.push_back("a cut packet at the end");
    return reading;
}

}  // namespace jobs
