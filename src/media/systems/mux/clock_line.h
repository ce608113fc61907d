// Where a receiver of a transport stream places the packets between two clock references: evenly, from the one before
// to the one after (ISO/IEC 13818-1 2.4.2.2). A multiplexer that sends each packet at a clock of its own, which pauses
// and hurries, ends the line with a clock reference where it would place a packet earlier or later than that clock by
// more than the packet's receiver can take.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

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

    /// Packet `index` of the stream carries a clock reference of `clock`, from which a new line starts.
    void restart(uint64_t index, int64_t clock) {
        start_index_ = index;
        start_clock_ = clock;
        least_ = {0, 1};
        most_ = kUnbounded;
        run_ = {};
    }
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
    /// would end it where each packet since its start comes early by no more than it may, and its TB holds it.
    /// Otherwise the reference goes in front of it.
    bool admits(uint64_t index, int64_t clock, Tolerance tolerance) const {
        const Slope to_end = {clock - start_clock_, packets_to(index) + 1};
        if (is_below(to_end, least_)) return false;
        if (index <= start_index_) return true;
        if (tolerance.early != Tolerance::kAny &&
            is_below(to_end, {to_end.ticks - tolerance.early, to_end.packets - 1}))
            return false;
        // A run holds TB wherever the line gives its packets a drain each; so does the run before this one.
        if (tolerance.pid == run_.pid && index == run_.last + 1)
            return !is_below(to_end, {tolerance.tb_drain, 1}) ||
                   !is_below(to_end, run_.least(index, tolerance.tb_drain));
        return !is_below(to_end, {run_drain_, 1}) || !is_below(to_end, run_.least(run_.last, run_drain_));
    }
    /// Packet `index`, sent at `clock`, goes on the line.
    void add(uint64_t index, int64_t clock, Tolerance tolerance) {
        if (index <= start_index_) return;
        if (tolerance.pid != run_.pid || index != run_.last + 1) {
            least_ = most_of(least_, run_.least(run_.last, run_drain_));
            run_ = {tolerance.pid, index, index};
        }
        run_.last = index;
        run_drain_ = tolerance.tb_drain;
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

    /// Packets of one PID in a row on the line, from `first` to `last`.
    struct Run {
        int pid = -1;
        uint64_t first = 0, last = 0;
        /// TB holds more than two packets: of n in a row on the line, it has passed on all but two by the last where
        /// they come n - 2 of its drains apart from the first. A TB that holds a packet from before the line has
        /// passed it on by the second.
        Slope least(uint64_t index, int64_t tb_drain) const {
            const auto packets = static_cast<int64_t>(index - first + 1);
            if (pid < 0 || packets < 3) return {0, 1};
            return {tb_drain * (packets - 2), packets - 1};
        }
    };

    static bool is_below(Slope a, Slope b) {
        __extension__ using Wide = __int128;
        return Wide{a.ticks} * b.packets < Wide{b.ticks} * a.packets;
    }
    static Slope most_of(Slope a, Slope b) { return is_below(a, b) ? b : a; }

    int64_t packets_to(uint64_t index) const { return static_cast<int64_t>(index - start_index_); }

    uint64_t start_index_ = 0;
    int64_t start_clock_ = 0;
    /// Clock ticks a packet that the line must give at the least, but for the run that ends it so far, and may give at
    /// the most, for the packets since its start to come in time.
    Slope least_;
    Slope most_ = kUnbounded;
    Run run_;
    int64_t run_drain_ = 0;
};

}  // namespace kvx
