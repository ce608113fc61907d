// Relates time to byte positions in a program or transport stream whose clock may jump.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/systems/demux/clock_jumps.h"
#include "media/systems/demux/stream_parser.h"

namespace kvx {

/// Reads a stream's clock with the jumps that it has met taken out.
class CheckPointTracker {
public:
    explicit CheckPointTracker(std::unique_ptr<StreamParser> parser) : parser_(std::move(parser)) {}

    /// The first time at or after `position` and before `limit`. Nothing is concluded from the distance to earlier
    /// times.
    std::optional<CheckPoint> read_at(uint64_t position, uint64_t limit);
    /// The time after the one read last. A step of a clock reference is a jump as `is_clock_jump` says, unless the
    /// stream doesn't flag it and it is damage, to that reference or to the last, or no other follows it
    /// (`judge_unflagged_jump`). A step of a packet's time stamp is a jump where it goes back by more than a second or
    /// ahead by more than ten.
    std::optional<CheckPoint> read_next(uint64_t limit);

    /// Notes a jump that the reading of the stream has found; false where one is known there already.
    bool add_jump(const CheckPoint& jump);
    /// Reads the clock from the time stamps of the packets from now on, with no jumps met yet; false where the
    /// input has no other clock.
    bool take_clock_from_stream_times();
    void expect(double time, uint64_t position) { parser_->ExpectTime(time + offset_at(position)); }
    /// What must be added to a time at this position to give the stream's own.
    double offset_at(uint64_t position) const;
    /// How many jumps lie before this position.
    size_t jumps_before(uint64_t position) const;
    /// Where each jump applies from, in the order of the input.
    std::vector<uint64_t> jump_positions() const;
    /// The first failure of the input.
    Status error() const { return error_; }
    bool has_jumps() const { return !jumps_.empty(); }

private:
    /// The next time from the input, or the first read ahead, less the jumps before it.
    std::optional<CheckPoint> read_point(uint64_t limit);
    /// The time `index` places after the one given last, less the jumps before it; the input is read ahead as far as
    /// that, and what it gives is kept for `read_point`. Nothing where it lies at or beyond `limit`, short of which the
    /// input is then read.
    std::optional<CheckPoint> read_ahead(size_t index, std::optional<uint64_t> limit = std::nullopt);
    /// What a clock reference is that steps from the last by an unflagged jump, where the read began at
    /// `began_read` if the last is its first.
    UnflaggedJump judge_jump(const CheckPoint& point, std::optional<uint64_t> began_read);
    /// The references from the one `index` places after the one given last on, read ahead.
    FollowingReferences following(size_t index);
    /// The time of the last clock reference before `position`, looked for a short way back.
    std::optional<double> time_before(uint64_t position);

    std::unique_ptr<StreamParser> parser_;
    std::vector<CheckPoint> jumps_;  ///< The size of each, and the position from which it applies
    std::optional<double> last_time_;
    /// The clock reference before the one read last, where the clock went on from it unflagged by no jump
    std::optional<double> earlier_time_;
    /// Times read ahead of the one given last, as they came from the input, in order
    std::deque<CheckPoint> ahead_;
    /// Where the read began, while its first time is the one read last
    std::optional<uint64_t> last_began_read_;
    Status error_ = Status::kOk;
};

class Timeline {
public:
    /// Moves `parser` around, so it should be the timeline's own.
    explicit Timeline(std::unique_ptr<StreamParser> parser);

    /// Samples the clock over the whole input. Fails only when the input does.
    Status ComputeDuration();
    /// 0 when the clock tells nothing.
    double duration() const { return last_.time - first_.time; }
    double bytes_per_second() const;
    /// The stream's first time, if it has any.
    std::optional<double> start_time() const { return start_time_; }
    /// Whether the clock jumps somewhere between the times that measured the duration.
    bool has_jumps() const { return tracker_.has_jumps(); }
    /// Takes in a jump of the clock that the reading of the stream has found where the clock's samples showed none;
    /// false where it was known.
    bool add_jump(const CheckPoint& jump);

    /// Finds a position within about half a second of `seconds` from the start, and the stream's own time there.
    Status Locate(double seconds, CheckPoint& point);
    /// What the jumps of the clock before this position add to the stream's own times, and how many they are.
    double offset_at(uint64_t position) const { return tracker_.offset_at(position); }
    size_t jumps_before(uint64_t position) const { return tracker_.jumps_before(position); }
    std::vector<uint64_t> jump_positions() const { return tracker_.jump_positions(); }
    /// About what the stream's own clock reads at this position, going by the mean byte rate from the start.
    double own_time_near(uint64_t position) const;

private:
    /// Sets the start and the two times that measure the duration, where the clock rises between them.
    void sample_clock();
    /// The last time within `tail_search_size` of the end.
    std::optional<CheckPoint> find_last_time();
    /// Bytes from the end within which the last time is looked for: all of the input where the packets' time stamps
    /// measure it.
    uint64_t tail_search_size() const;
    /// Notes the jumps between two samples if their byte rate is suspicious; returns `right` as it then reads.
    CheckPoint check_interval(const CheckPoint& left, const CheckPoint& right, double& previous_rate);
    /// Narrows an interval down to the jump that its byte rate hides and reads it through; gives the last time read.
    std::optional<CheckPoint> FindDiscontinuity(CheckPoint left, CheckPoint right);
    /// The point with the time of the stream's own clock, the jumps known so far put back.
    CheckPoint own_time(CheckPoint point) const;
    void find_hidden_jumps(std::span<const CheckPoint> own_samples);
    /// Narrows an interval down to the step of its clock, assuming that one lies in it.
    void find_step(CheckPoint left, CheckPoint right, double usual_rate);
    /// Reads the clock reference by reference, noting each jump; gives the last time read, which lies before `right`
    /// where the reading judges that one moved and none to follow it.
    std::optional<CheckPoint> read_through(const CheckPoint& left, const CheckPoint& right);

    uint64_t size_;
    CheckPointTracker tracker_;
    std::optional<double> start_time_;
    /// What the clock that measures the duration is read from.
    enum class DurationSource {
        kClockReferences,
        /// The packets' time stamps, where the clock references tell nothing or lie too sparse near the end
        kStreamTimes,
    };
    DurationSource source_ = DurationSource::kClockReferences;
    CheckPoint first_, last_;
};

}  // namespace kvx
