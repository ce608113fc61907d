#include "jobs/support/program_rules.h"

#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace jobs {
namespace {

constexpr int64_t kClockRate = 27'000'000, kRateUnit = 50;
constexpr uint8_t kPack = 0xBA, kSystemHeader = 0xBB, kProgramEnd = 0xB9, kPadding = 0xBE, kPrivate2 = 0xBF;

/// A 33-bit time stamp in parts of 3, 15 and 15 bits behind a 4-bit prefix, with its marker bits (2.4.3.7).
std::optional<int64_t> time_stamp(std::span<const uint8_t> at) {
    if (!(at[0] & 1) || !(at[2] & 1) || !(at[4] & 1)) return std::nullopt;
    return int64_t{at[0] >> 1 & 7} << 30 | int64_t{at[1]} << 22 | int64_t{at[2] >> 1} << 15 | int64_t{at[3]} << 7 |
           at[4] >> 1;
}

/// The buffer of one stream id. Which access unit a byte belongs to is told by the time stamps: the bytes of a
/// packet that carries one are decoded at its DTS (or PTS), those of a packet without at the last one before.
struct StreamBuffer {
    int64_t bound = 0;
    int64_t held = 0;
    std::multimap<int64_t, int64_t> leaving;  ///< Bytes by the clock of their decoding
    std::optional<int64_t> decoding;          ///< Of the access unit that the next bytes belong to
};

class ProgramReader {
public:
    ProgramReader(std::span<const uint8_t> stream, const std::map<int, int64_t>& players_buffers)
        : stream_(stream), players_buffers_(players_buffers) {}

    std::vector<std::string> read() {
        size_t at = 0;
        while (at + 4 <= stream_.size()) {
            if (stream_[at] != 0 || stream_[at + 1] != 0 || stream_[at + 2] != 1)
                return fault("start code prefix"), std::move(faults_);
            const uint8_t id = stream_[at + 3];
            // 2.5.3.1; ISO/IEC 11172-1 2.4.3.1
            if (id == kProgramEnd) {
                if (at + 4 != stream_.size()) fault("bytes after the end code");
                return std::move(faults_);
            }
            const size_t next = id == kPack ? read_pack(at) : read_packet(at, id);
            if (next == 0 || next > stream_.size()) return fault("a cut pack or packet"), std::move(faults_);
            at = next;
        }
        fault("no end code after the last pack");
        return std::move(faults_);
    }

private:
    void fault(const std::string& rule) {
        if (!seen_.insert(rule).second) return;
        std::ostringstream text;
        text << rule << " (pack " << packs_ << ")";
        faults_.push_back(text.str());
    }

    // 2.5.3.3; of an MPEG-1 system stream, ISO/IEC 11172-1 2.4.3.2.
    size_t read_pack(size_t at) {
        if (at + 12 > stream_.size()) return fault("a cut pack header"), 0;
        const auto b = stream_.subspan(at + 4);
        if (!is_mpeg1_) is_mpeg1_ = b[0] >> 4 == 0b0010;
        if (*is_mpeg1_ != (b[0] >> 4 == 0b0010) || (!*is_mpeg1_ && b[0] >> 6 != 1)) return fault("pack header"), 0;
        if (!*is_mpeg1_ && at + 14 > stream_.size()) return fault("a cut pack header"), 0;
        int64_t clock = 0, rate = 0;
        if (*is_mpeg1_) {
            if (!(b[0] & 1) || !(b[2] & 1) || !(b[4] & 1) || !(b[5] & 0x80) || !(b[7] & 1))
                fault("marker_bit of the pack header");
            clock = *time_stamp(b.first(5)) * 300;
            rate = (int64_t{b[5] & 0x7F} << 15 | b[6] << 7 | b[7] >> 1) * kRateUnit;
        } else {
            if (!(b[0] & 4) || !(b[2] & 4) || !(b[4] & 4) || !(b[5] & 1) || (b[8] & 3) != 3)
                fault("marker_bit of the pack header");
            const int64_t base = int64_t{b[0] >> 3 & 7} << 30 | int64_t{b[0] & 3} << 28 | int64_t{b[1]} << 20 |
                                 int64_t{b[2] >> 3} << 15 | int64_t{b[2] & 3} << 13 | int64_t{b[3]} << 5 | b[4] >> 3;
            clock = base * 300 + ((b[4] & 3) << 7 | b[5] >> 1);
            rate = (int64_t{b[6]} << 14 | b[7] << 6 | b[8] >> 2) * kRateUnit;
        }
        if (rate == 0) fault("program_mux_rate 0");
        if (rate_bound_ && rate > *rate_bound_) fault("program_mux_rate above the rate_bound");
        // The bytes of a pack arrive at its program_mux_rate from its SCR on, so the next pack's SCR may come no
        // sooner than its last byte (2.5.2.1).
        if (pack_ && (clock - pack_->clock) * pack_->rate < static_cast<int64_t>(at - pack_->start) * kClockRate)
            fault("SCR sooner than the bytes of the pack before arrive at its program_mux_rate");
        if (pack_ && clock <= pack_->clock) fault("SCR not rising");
        ++packs_;
        pack_ = Pack{at, clock, rate > 0 ? rate : 1};
        return *is_mpeg1_ ? at + 12 : at + 14 + (b[9] & 7);
    }

    size_t read_packet(size_t at, uint8_t id) {
        if (at + 6 > stream_.size() || !pack_) return fault("a packet outside a pack"), 0;
        const size_t end = at + 6 + (stream_[at + 4] << 8 | stream_[at + 5]);
        if (end > stream_.size()) return 0;
        if (id == kSystemHeader)
            read_system_header(stream_.subspan(at, end - at));
        else if (id != kPadding && id != kPrivate2 && id >= kPack)
            read_pes_packet(stream_.subspan(at, end - at), id, end);
        return end;
    }

    // 2.5.3.5, 2.5.3.6
    void read_system_header(std::span<const uint8_t> header) {
        const std::vector<uint8_t> bytes(header.begin(), header.end());
        if (!system_header_.empty() && bytes != system_header_) fault("system headers that differ");
        if (!system_header_.empty()) return;
        system_header_ = bytes;
        rate_bound_ = (int64_t{header[6] & 0x7F} << 15 | header[7] << 7 | header[8] >> 1) * kRateUnit;
        if (pack_->rate > *rate_bound_) fault("program_mux_rate above the rate_bound");
        for (size_t entry = 12; entry + 3 <= header.size() && header[entry] & 0x80; entry += 3) {
            const int64_t unit = header[entry + 1] & 0x20 ? 1024 : 128;
            buffers_[header[entry]].bound = ((header[entry + 1] & 0x1F) << 8 | header[entry + 2]) * unit;
        }
    }

    /// Whether `clock` in 27 MHz lies after the decoding time stamp in 90 kHz.
    static bool after(int64_t clock, int64_t stamp) { return clock > stamp * 300; }

    /// The size of the packet's header, and where its time stamps stand with their flags (0, 2 or 3, as
    /// PTS_DTS_flags): MPEG-2 syntax, or in an MPEG-1 system stream that of ISO/IEC 11172-1 2.4.3.3, with stuffing and
    /// the decoder's buffer size in front of them. None for a broken header.
    std::optional<std::pair<size_t, int>> pes_header(std::span<const uint8_t> packet) {
        if (!*is_mpeg1_) {
            if (packet.size() < 9 || packet[6] >> 6 != 2) return std::nullopt;
            return std::pair(9 + size_t{packet[8]}, packet[7] >> 6);
        }
        size_t at = 6;
        while (at < packet.size() && packet[at] == 0xFF) ++at;
        if (at + 2 <= packet.size() && packet[at] >> 6 == 1) at += 2;
        if (at >= packet.size()) return std::nullopt;
        const int prefix = packet[at] >> 4;
        if (packet[at] == 0x0F) return std::pair(at + 1, 0);
        if ((prefix != 0b0010 && prefix != 0b0011) || at + (prefix == 0b0011 ? 10 : 5) > packet.size())
            return std::nullopt;
        mpeg1_stamps_ = at;
        return std::pair(at + (prefix == 0b0011 ? 10 : 5), prefix == 0b0011 ? 3 : 2);
    }

    void read_pes_packet(std::span<const uint8_t> packet, uint8_t id, size_t end) {
        const auto header = pes_header(packet);
        if (!header) return fault("PES header of stream " + std::to_string(id));
        const auto found = buffers_.find(id);
        if (found == buffers_.end()) return fault("a stream that the system header leaves out");
        StreamBuffer& buffer = found->second;
        const auto [header_size, flags] = *header;
        const size_t stamps = *is_mpeg1_ ? mpeg1_stamps_ : 9;
        if (flags == 1) fault("PTS_DTS_flags 01");
        if (flags >= 2) {
            const auto presentation = time_stamp(packet.subspan(stamps, 5));
            const auto decoding = flags == 3 ? time_stamp(packet.subspan(stamps + 5, 5)) : presentation;
            if (!presentation || !decoding) return fault("marker_bit of a time stamp");
            buffer.decoding = *decoding;
        }
        // The packet's last byte has arrived once the pack's bytes up to it have, at the pack's rate; its payload
        // enters the buffer then, at the latest.
        const int64_t arrival =
            pack_->clock + (static_cast<int64_t>(end - pack_->start) * kClockRate + pack_->rate - 1) / pack_->rate;
        for (auto left = buffer.leaving.begin(); left != buffer.leaving.end() && left->first < arrival;)
            buffer.held -= left->second, left = buffer.leaving.erase(left);
        const auto payload = static_cast<int64_t>(packet.size() - header_size);
        buffer.held += payload;
        if (buffer.held > buffer.bound) fault("P-STD buffer of stream " + std::to_string(id) + " overflowing");
        if (const auto player = players_buffers_.find(id);
            player != players_buffers_.end() && buffer.held > player->second)
            fault("the player's buffer of stream " + std::to_string(id) + " overflowing");
        if (!buffer.decoding) return;
        if (after(arrival, *buffer.decoding))
            fault("bytes of stream " + std::to_string(id) + " arriving after their DTS");
        buffer.leaving.emplace(*buffer.decoding * 300, payload);
    }

    struct Pack {
        size_t start = 0;
        int64_t clock = 0;
        int64_t rate = 1;
    };

    std::span<const uint8_t> stream_;
    const std::map<int, int64_t>& players_buffers_;
    std::vector<std::string> faults_;
    std::set<std::string> seen_;
    size_t packs_ = 0;
    std::optional<Pack> pack_;
    std::optional<bool> is_mpeg1_;  ///< Told by the first pack header
    size_t mpeg1_stamps_ = 0;       ///< Where the time stamps of the PES packet in hand stand
    std::optional<int64_t> rate_bound_;
    std::vector<uint8_t> system_header_;
    std::map<int, StreamBuffer> buffers_;
};

}  // namespace

std::vector<std::string> read_program_strictly(std::span<const uint8_t> stream,
                                               const std::map<int, int64_t>& players_buffers) {
    return ProgramReader(stream, players_buffers).read();
}

}  // namespace jobs
