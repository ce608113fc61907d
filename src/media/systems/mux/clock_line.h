// Where a receiver of a transport stream places the packets between two clock references: evenly, from the one before
// to the one after (ISO/IEC 13818-1 2.4.2.2). A multiplexer that sends each packet at a clock of its own, which pauses
// and hurries, ends the line with a clock reference where it would place a packet earlier or later than that clock by
// more than the packet's receiver can take, or its packets closer together than their TB passes them on.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace kvx {

class ClockLine {
public:
    /// How many clock ticks before and after its clock a packet may arrive, and the TB that its PID passes through.
    struct Tolerance {
        static constexpr int64_t kAny = INT64_MAX;
        int64_t early = kAny;
        int64_t late = kAny;
        int pid = -1;
        /// Clock ticks in which TB passes a packet on; 0 where the stream has no TB to keep.
        int64_t tb_drain = 0;
    };

    /// Packet `index` of the stream carries a clock reference of `clock`, from which a new line starts. The packet is
    /// one of PID `pid`, whose TB passes a packet on in `tb_drain` ticks.
    void restart(uint64_t index, int64_t clock, int pid = -1, int64_t tb_drain = 0);
    uint64_t start_index() const { return start_index_; }

    /// Whether a reference of `clock` in packet `index` may end the line: it places none of the packets since its
    /// start later than they may come. Where the packets have paused, it may not.
    bool may_end(uint64_t index, int64_t clock) const {
        return !is_below(most_, {clock - start_clock_, std::max<int64_t>(packets_to(index), 1)});
    }
    /// The latest clock of a reference in packet `index` that may end the line.
    int64_t latest_end(uint64_t index) const {
        if (most_.packets == 0) return INT64_MAX;
        const double most = static_cast<double>(most_.ticks) / static_cast<double>(most_.packets);
        const double ticks = std::floor(most * static_cast<double>(index - start_index_));
        return ticks < static_cast<double>(INT64_MAX / 2) ? start_clock_ + static_cast<int64_t>(ticks) : INT64_MAX;
    }
    /// Whether packet `index`, sent at `clock`, may go on the line: a reference at that clock in the packet behind it
    /// would end it where each packet since its start comes early by no more than it may, and each TB holds the
    /// packets that it places. Otherwise the reference goes in front of it.
    bool admits(uint64_t index, int64_t clock, const Tolerance& tolerance) {
        const bool continues = continues_run(index, tolerance.pid);
        if (!continues) close_run();
        const Slope to_end = {clock - start_clock_, packets_to(index) + 1};
        if (is_below(to_end, least_)) return false;
        if (index <= start_index_) return true;
        if (tolerance.early != Tolerance::kAny &&
            is_below(to_end, {to_end.ticks - tolerance.early, to_end.packets - 1}))
            return false;
        if (tolerance.tb_drain == 0) return true;
        // The run goes on at a packet a drain, which no TB that held the packets before it falls behind.
        if (continues) return run_.stream < 0 || !is_below(to_end, run_.fast) || holds(run_.stream, index, to_end);
        return holds(stream_of(tolerance.pid, tolerance.tb_drain), index, to_end);
    }
    /// The earliest clock at which packet `index` may go on the line, for all but how early it may come (see
    /// `admits`): where a reference goes in front of a packet, its TB may not yet have passed on those before. Where
    /// the packet `carries_reference`, the earliest clock of that reference, which ends the line in the packet.
    int64_t earliest_admitted(uint64_t index, const Tolerance& tolerance, bool carries_reference = false);
    /// Packet `index`, sent at `clock`, goes on the line.
    void add(uint64_t index, int64_t clock, const Tolerance& tolerance) {
        if (index <= start_index_) return;
        if (!continues_run(index, tolerance.pid)) {
            close_run();
            open_run(index, tolerance);
        }
        run_.last = index;
        const Slope from_start = {clock - start_clock_, packets_to(index)};
        if (tolerance.early != Tolerance::kAny)
            least_ = most_of(least_, {from_start.ticks - tolerance.early, from_start.packets});
        if (tolerance.late != Tolerance::kAny &&
            is_below({from_start.ticks + tolerance.late, from_start.packets}, most_))
            most_ = {from_start.ticks + tolerance.late, from_start.packets};
    }

private:
    /// Clock ticks over packets, exact: the bounds that the packets set are compared as the fractions they are.
    struct Slope {
        int64_t ticks = 0;
        int64_t packets = 1;  ///< 0 for a slope without bound
    };
    static constexpr Slope kUnbounded = {1, 0};
    /// A packet of a PID on the line: how many packets after the line's start it comes, and 188 times the ticks in
    /// which TB passes on the PID's packets on the line before it. The packets that TB held at the start stand at 0,
    /// below it by the ticks that it then takes to pass them on.
    struct Point {
        int64_t packets = 0;
        int64_t drained = 0;
    };
    /// A PID whose TB the line keeps: TB overflows where, of its packets on the line, those from one to another come
    /// closer together than TB passes them on, but for the room of 324 bytes, which two of them and a part fill with
    /// the one that arrives (ISO/IEC 13818-1 2.4.2.3). Only the lower convex hull of the points matters.
    struct Stream {
        int pid = -1;
        int64_t tb_drain = 0;
        int64_t count = 0;            ///< Of its packets on the line, but for the run in hand
        int64_t free_at = INT64_MIN;  ///< When TB had passed on the packets before the line
        std::vector<Point> hull;
        Slope fast;  ///< The line at or above which it holds any packet
    };
    /// Packets of one PID in a row on the line, from `first` to `last`.
    struct Run {
        int pid = -1;
        int stream = -1;  ///< Of `streams_`; none where the PID has no TB to keep
        uint64_t first = 0, last = 0;
        Slope fast;
    };
    /// The bytes of TB beyond those of the packet that arrives, and of a packet, which TB passes on in `tb_drain`.
    static constexpr int64_t kTransportRoom = 512 - 188, kPacket = 188;

    static bool is_below(Slope a, Slope b) {
        __extension__ using Wide = __int128;
        return Wide{a.ticks} * b.packets < Wide{b.ticks} * a.packets;
    }
    static Slope most_of(Slope a, Slope b) { return is_below(a, b) ? b : a; }

    int64_t packets_to(uint64_t index) const { return static_cast<int64_t>(index - start_index_); }
    bool continues_run(uint64_t index, int pid) const { return pid == run_.pid && index == run_.last + 1; }
    /// Of `streams_`, found or added. Inline, since every packet that begins a run or the line asks: a programme has
    /// few PIDs. A PID whose TB comes to drain at another rate gets a stream of its own from then.
    int stream_of(int pid, int64_t tb_drain) {
        for (size_t stream = 0; stream < streams_.size(); ++stream)
            if (streams_[stream].pid == pid && streams_[stream].tb_drain == tb_drain) return static_cast<int>(stream);
        return add_stream(pid, tb_drain);
    }
    int add_stream(int pid, int64_t tb_drain);
    /// Whether a line ending at `to_end` keeps TB of `streams_[stream]` within its size with a packet at `index`.
    bool holds(int stream, uint64_t index, Slope to_end) const;
    /// The least slope of a line ending behind the packet of `stream` at `at` that keeps it within TB, from the hull
    /// of the stream's points before it.
    static Slope least_for(const Stream& stream, std::span<const Point> before, Point at);
    void open_run(uint64_t index, const Tolerance& tolerance);
    /// The run in hand ends: the line must give the slope that its last packet needs in TB.
    void close_run();

    uint64_t start_index_ = 0;
    int64_t start_clock_ = 0;
    /// Clock ticks a packet that the line must give at the least, but for the run in hand, and may give at the most,
    /// for the packets since its start to come in time.
    Slope least_;
    Slope most_ = kUnbounded;
    Run run_;
    std::vector<Stream> streams_;
};

}  // namespace kvx
