// Where a receiver of a transport stream places the packets between two clock references: evenly, from the one before
// to the one after (ISO/IEC 13818-1 2.4.2.2). A multiplexer that sends each packet at a clock of its own, which pauses
// and hurries, ends the line with a clock reference where it would place a packet earlier or later than that clock by
// more than the packet's receiver can take.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kvx {

class ClockLine {
public:
    /// How many clock ticks before and after its clock a packet may arrive, and the packets of its PID that come
    /// right before it.
    struct Tolerance {
        static constexpr int64_t kAny = INT64_MAX;
        /// Packets of one PID in a row, and the clock ticks in which their TB passes one on.
        struct Run {
            uint64_t packets = 0;
            int64_t spacing = 0;
        };
        int64_t early = kAny;
        int64_t late = kAny;
        Run run;
    };

    /// Packet `index` of the stream carries a clock reference of `clock`, from which a new line starts.
    void restart(uint64_t index, int64_t clock) {
        start_index_ = index;
        start_clock_ = clock;
        least_slope_ = 0;
        most_slope_ = std::numeric_limits<double>::infinity();
    }
    uint64_t start_index() const { return start_index_; }

    /// Whether a reference of `clock` in packet `index` may end the line: it places none of the packets since its
    /// start later than they may come. Where the packets have paused, it may not.
    bool may_end(uint64_t index, int64_t clock) const { return slope_to(index, clock) <= most_slope_; }
    /// The latest clock of a reference in packet `index` that may end the line.
    int64_t latest_end(uint64_t index) const {
        const double ticks = std::floor(most_slope_ * static_cast<double>(index - start_index_));
        return ticks < static_cast<double>(INT64_MAX / 2) ? start_clock_ + static_cast<int64_t>(ticks) : INT64_MAX;
    }
    /// Whether packet `index`, sent at `clock`, may go on the line: a reference at that clock in the packet behind it
    /// would end it where each packet since its start comes early by no more than it may. Otherwise the reference goes
    /// in front of it.
    bool admits(uint64_t index, int64_t clock, Tolerance tolerance) const {
        return slope_to(index + 1, clock) >= std::max(least_slope_, least_slope_of(index, clock, tolerance));
    }
    /// Packet `index`, sent at `clock`, goes on the line.
    void add(uint64_t index, int64_t clock, Tolerance tolerance) {
        if (index <= start_index_) return;
        const auto packets = static_cast<double>(index - start_index_);
        least_slope_ = std::max(least_slope_, least_slope_of(index, clock, tolerance));
        if (tolerance.late != Tolerance::kAny)
            most_slope_ = std::min(most_slope_, static_cast<double>(clock + tolerance.late - start_clock_) / packets);
    }

private:
    /// Clock ticks a packet from the start to a reference of `clock` in packet `index`.
    double slope_to(uint64_t index, int64_t clock) const {
        return static_cast<double>(clock - start_clock_) /
               static_cast<double>(std::max<uint64_t>(index - start_index_, 1));
    }
    double least_slope_of(uint64_t index, int64_t clock, Tolerance tolerance) const {
        if (index <= start_index_) return 0;
        const double early = tolerance.early == Tolerance::kAny
                                 ? 0
                                 : static_cast<double>(clock - tolerance.early - start_clock_) /
                                       static_cast<double>(index - start_index_);
        // TB holds more than two packets: of n in a row on the line, it has passed on all but two by the last where
        // they come n - 2 of its spacings apart from the first. A TB that holds a packet from before the run has
        // passed it on by the second.
        const uint64_t packets = std::min(tolerance.run.packets + 1, index - start_index_);
        if (packets < 3) return early;
        return std::max(early, static_cast<double>(tolerance.run.spacing) * static_cast<double>(packets - 2) /
                                   static_cast<double>(packets - 1));
    }

    uint64_t start_index_ = 0;
    int64_t start_clock_ = 0;
    /// Clock ticks a packet that the line must give at the least and may give at the most, for the packets since its
    /// start to come in time.
    double least_slope_ = 0;
    double most_slope_ = std::numeric_limits<double>::infinity();
};

}  // namespace kvx
