#include "jobs/support/transport_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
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

/// Of each PID, the packets that carry a clock reference and its value.
using ClockReferences = std::map<int, std::vector<std::pair<size_t, int64_t>>>;

class StrictReader {
public:
    StrictReader(TransportReading& reading, const ClockReferences& clocks) : reading_(reading), clocks_(clocks) {}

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
                if (const auto clock = clock_reference(packet); clock && pid == pcr_pid_) read_clock(*clock);
            }
        }
        if (!(control & 1)) return;
        const auto data = packet.subspan(payload);
        if (pid == kAssociationPid || pid == map_pid_) return parse_section(data, unit_start);
        if (unit_start && streams_.contains(pid)) read_pes_header(pid, data, random_access);
    }

private:
    void fault(const std::string& rule) {
        if (!seen_.insert(rule).second) return;
        std::ostringstream text;
        text << rule << " (packet " << index_ << ")";
        reading_.faults.push_back(text.str());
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
    }

    /// The time at which the packet arrives: the bytes between two clock references of the programme arrive at an
    /// even rate (ISO/IEC 13818-1 2.4.2.2), and the rate of the last two holds beyond them. Nothing times the packets
    /// before the first, which a receiver takes as they come: they count as arriving with it.
    std::optional<int64_t> arrival(size_t index) const {
        const auto found = clocks_.find(pcr_pid_);
        if (found == clocks_.end() || found->second.size() < 2) return std::nullopt;
        const auto& points = found->second;
        auto after = std::ranges::lower_bound(points, index, {}, &std::pair<size_t, int64_t>::first);
        if (index <= points.front().first) return points.front().second;
        if (after == points.end()) --after;
        const auto& [to, to_clock] = *after;
        const auto& [from, from_clock] = *(after - 1);
        const double rate = static_cast<double>(to_clock - from_clock) / static_cast<double>(to - from);
        return from_clock + std::llround(rate * (static_cast<double>(index) - static_cast<double>(from)));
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
    std::set<std::string> seen_;
    std::map<int, int> counters_;
    std::map<int, int> streams_;  ///< PID to stream type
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
    TransportReading reading;
    StrictReader reader(reading, clocks);
    for (size_t index = 0; index < count; ++index) reader.read(packet(index), index);
    if (stream.size() % packet_size != 0) reading.faults.push_back("a cut packet at the end");
    return reading;
}

}  // namespace jobs
