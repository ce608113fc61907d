#include "media/systems/demux/timeline.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace kvx {
namespace {

/// Seconds. The time stamps of packets step back where pictures are reordered, a few frame periods, while the clock
/// itself never does (`is_clock_jump`).
constexpr double kMaxStepBack = 1, kMaxStepAhead = 10;

constexpr uint64_t kSampleCount = 10;
constexpr uint64_t kFirstTailSize = 100'000;
/// Bytes from the end within which the last clock reference is looked for: a minute of a stream at 8 Mbit/s.
constexpr uint64_t kMostTailSearch = uint64_t{64} << 20;
/// A byte rate that falls by more than this factor, or that is lower than any stream's (`kLowestByteRate`), hides a
/// jump ahead.
constexpr double kSuspiciousRateDrop = 100;
/// An interval of less than this many seconds is read through rather than halved: where a drop of the byte rate
/// points to a jump, and where the clock rises more or less than the bytes take.
constexpr double kScanDuration = 2, kStepScanDuration = 0.5;
/// Seconds by which an interval's clock may rise more or less than its bytes take at the stream's usual rate before a
/// jump is looked for in it. Pictures that take more bytes or fewer than others, and the 0.1 s by which clock
/// references may lie apart (ISO/IEC 13818-1 2.7.2), make the difference of a jump-free interval.
constexpr double kSuspiciousExcess = 0.25;

constexpr int kMaxProbes = 5;
/// Bytes before a reference in which the one before it is looked for first, and at most. Clock references lie no more
/// than 0.1 s apart in a transport stream (ISO/IEC 13818-1 2.7.2) and 0.7 s in a program stream (2.7.1), which at the
/// highest rates of either in practice, 100 Mbit/s and the 10.08 Mbit/s of a DVD, is within the most.
constexpr uint64_t kFirstLookBack = 64 * 1024, kMostLookBack = 2 * 1024 * 1024;
constexpr double kSeekTolerance = 0.6;

double byte_rate(const CheckPoint& left, const CheckPoint& right) {
    constexpr double kShortestTime = 1e-6;
    const double seconds = right.time - left.time;
    return static_cast<double>(right.position - left.position) / (seconds == 0 ? kShortestTime : seconds);
}

bool unflagged_reference(const std::optional<CheckPoint>& point) {
    return point && point->is_clock_reference && !point->starts_time_base;
}

bool hides_jump(double rate, double normal_rate) {
    return rate < 0 || rate * kSuspiciousRateDrop < normal_rate;
}

/// Seconds by which the clock rises more or less between two samples than their bytes take at `rate`.
double excess(const CheckPoint& left, const CheckPoint& right, double rate) {
    return std::abs(right.time - left.time - static_cast<double>(right.position - left.position) / rate);
}

}  // namespace

std::optional<CheckPoint> CheckPointTracker::read_at(uint64_t position, uint64_t limit) {
    parser_->SetPosition(position);
    last_time_.reset();
    earlier_time_.reset();
    ahead_.clear();
    last_began_read_.reset();
    auto first = read_next(limit);
    if (position != 0 || !first || !unflagged_reference(first)) return first;
    // The input's first reference has none before it to be judged by. The next one is looked for as far as references
    // lie apart at most: in a stream whose references are sparser, the first stands unjudged, rather than the stream
    // being read on to the next, which may be all of it.
    const auto second = read_ahead(0, first->position + kMostLookBack);
    if (unflagged_reference(second) && is_clock_jump(second->time - first->time, false) &&
        judge_unflagged_jump(std::nullopt, first->time, second->time, true, [&] { return following(1); }) ==
            UnflaggedJump::kLastDamaged) {
        // The times read after the moved reference were placed in its period of the clock, which need not be theirs.
        // They are read again from the next, which is placed as the input's first.
        const CheckPoint next = *second;
        constexpr double kPeriod = static_cast<double>(systems::kTimeStampPeriod) / systems::kTimeStampRate;
        parser_->ExpectTime(std::fmod(next.time, kPeriod));
        first = read_at(next.position, limit);
        last_began_read_.reset();
    }
    return first;
}

std::optional<double> CheckPointTracker::time_before(uint64_t position) {
    // References usually lie much closer: the look goes back only as far as it must, up to the most that they lie
    // apart.
    for (uint64_t end = position, window = kFirstLookBack; end > 0 && window <= kMostLookBack; window *= 2) {
        const uint64_t start = position - std::min(window, position);
        parser_->SetPosition(start);
        std::optional<double> before;
        for (CheckPoint point; parser_->GetNextTimeStamp(point, end) == Status::kOk;)
            if (point.is_clock_reference && point.position < end) before = point.time - offset_at(point.position);
        if (before) return before;
        end = start;
    }
    return std::nullopt;
}

std::optional<CheckPoint> CheckPointTracker::read_next(uint64_t limit) {
    auto point = read_point(limit);
    if (!point) return std::nullopt;
    if (!last_time_) {
        last_time_ = point->time;
        last_began_read_ = point->position;
        return point;
    }
    const std::optional<uint64_t> began_read = std::exchange(last_began_read_, std::nullopt);
    const double step = point->time - *last_time_;
    const bool flagged = point->starts_time_base;
    // An unflagged step ahead is a pause in the recording, unless it is longer than any pause could be.
    bool jumps =
        point->is_clock_reference ? is_clock_jump(step, flagged) : step < -kMaxStepBack || step > kMaxStepAhead;
    if (jumps && point->is_clock_reference && !flagged && jumps_.size() < kMaxClockJumps) {
        switch (judge_jump(*point, began_read)) {
            case UnflaggedJump::kRestart: break;
            case UnflaggedJump::kDamaged:
                point = read_point(limit);
                if (!point) return std::nullopt;
                jumps = false;
                break;
            case UnflaggedJump::kLastDamaged:
                earlier_time_.reset();
                last_time_ = point->time;
                return point;
            case UnflaggedJump::kNoneFollows: return std::nullopt;
        }
    }
    const bool continues_line = point->is_clock_reference && !point->starts_time_base && !jumps;
    earlier_time_ = continues_line ? last_time_ : std::nullopt;
    if (jumps && jumps_.size() < kMaxClockJumps) {
        jumps_.push_back({step, point->position});
        point->time = *last_time_;
    }
    last_time_ = point->time;
    return point;
}

UnflaggedJump CheckPointTracker::judge_jump(const CheckPoint& point, std::optional<uint64_t> began_read) {
    // The reference that a read began with had none before it to be judged by: the one before it, looked back for,
    // tells whether damage moved it.
    if (began_read) {
        const std::optional<double> before = time_before(*began_read);
        parser_->SetPosition(point.position);
        ahead_.clear();
        CheckPoint again;
        if (parser_->GetNextTimeStamp(again, parser_->GetSize()) == Status::kOk && before &&
            is_damaged_clock_reference(*before, *last_time_, point.time))
            return UnflaggedJump::kLastDamaged;
    }
    return judge_unflagged_jump(earlier_time_, *last_time_, point.time, false, [&] { return following(0); });
}

FollowingReferences CheckPointTracker::following(size_t index) {
    const auto next = read_ahead(index);
    if (!next) return {.input_ends = true};
    if (!unflagged_reference(next)) return {};
    const auto after = read_ahead(index + 1);
    return {.next = next->time,
            .spacing = unflagged_reference(after) ? std::optional(after->time - next->time) : std::nullopt};
}

std::optional<CheckPoint> CheckPointTracker::read_ahead(size_t index, std::optional<uint64_t> limit) {
    while (ahead_.size() <= index) {
        CheckPoint point;
        if (const Status status = parser_->GetNextTimeStamp(point, limit.value_or(parser_->GetSize()));
            status != Status::kOk) {
            if (status != Status::kNoSync && status != Status::kEndOfStream) error_ = status;
            return std::nullopt;
        }
        ahead_.push_back(point);
    }
    CheckPoint point = ahead_[index];
    point.time -= offset_at(point.position);
    return point;
}

std::optional<CheckPoint> CheckPointTracker::read_point(uint64_t limit) {
    CheckPoint point;
    if (!ahead_.empty()) {
        if (ahead_.front().position >= limit) return std::nullopt;
        point = ahead_.front();
        ahead_.pop_front();
    } else if (const Status status = parser_->GetNextTimeStamp(point, limit); status != Status::kOk) {
        if (status != Status::kNoSync && status != Status::kEndOfStream) error_ = status;
        return std::nullopt;
    }
    point.time -= offset_at(point.position);
    return point;
}

bool CheckPointTracker::add_jump(const CheckPoint& jump) {
    const bool known =
        std::ranges::any_of(jumps_, [&](const CheckPoint& old) { return old.position == jump.position; });
    if (known || jumps_.size() >= kMaxClockJumps) return false;
    jumps_.push_back({jump.time, jump.position});
    return true;
}

bool CheckPointTracker::take_clock_from_stream_times() {
    jumps_.clear();
    last_time_.reset();
    earlier_time_.reset();
    return parser_->TakeClockFromStreamTimes();
}

double CheckPointTracker::offset_at(uint64_t position) const {
    double offset = 0;
    for (const CheckPoint& jump : jumps_)
        if (jump.position <= position) offset += jump.time;
    return offset;
}

size_t CheckPointTracker::jumps_before(uint64_t position) const {
    return static_cast<size_t>(
        std::ranges::count_if(jumps_, [&](const CheckPoint& jump) { return jump.position <= position; }));
}

std::vector<uint64_t> CheckPointTracker::jump_positions() const {
    std::vector<uint64_t> positions;
    for (const CheckPoint& jump : jumps_) positions.push_back(jump.position);
    std::ranges::sort(positions);
    return positions;
}

Timeline::Timeline(std::unique_ptr<StreamParser> parser) : size_(parser->GetSize()), tracker_(std::move(parser)) {}

Status Timeline::ComputeDuration() {
    sample_clock();
    // A stream that carries a clock reference once, or never, as some writers do on a copy, is measured by the time
    // stamps of its packets, which the clock references should have accompanied (ISO/IEC 13818-1 2.7.2).
    if (!(duration() > 0) && tracker_.error() == Status::kOk && tracker_.take_clock_from_stream_times()) {
        source_ = DurationSource::kStreamTimes;
        sample_clock();
    }
    return tracker_.error();
}

void Timeline::sample_clock() {
    const auto first = tracker_.read_at(0, size_);
    if (!first) return;
    start_time_ = first->time;

    // Going from the front to the back keeps count of the clock's wraps.
    CheckPoint previous = *first;
    double previous_rate = 0;
    std::vector<CheckPoint> samples = {*first};
    // A sample is the first reference within the most that references lie apart: in a stream whose references are
    // sparser, as some writers make them, one is sampled only where it falls near, rather than read on to. Where
    // the windows of a small input overlap, what the last one found empty isn't read again.
    uint64_t empty_until = 0;
    for (uint64_t i = 1; i < kSampleCount; ++i) {
        const uint64_t position = std::max(size_ / kSampleCount * i, previous.position + 1);
        if (position >= size_) break;
        const uint64_t from = std::max(position, empty_until), limit = std::min(size_, position + kMostLookBack);
        if (from >= limit) continue;
        const auto sample = tracker_.read_at(from, limit);
        if (!sample && tracker_.error() != Status::kOk) break;
        if (!sample) {
            empty_until = limit;
            continue;
        }
        previous = check_interval(previous, *sample, previous_rate);
        samples.push_back(own_time(previous));
    }
    const std::optional<CheckPoint> last = find_last_time();
    // Clock references that leave so much of the input's end without one are too sparse to measure it by (ISO/IEC
    // 13818-1 2.7.2): the time stamps of the packets measure it instead.
    if (!last && tail_search_size() < size_) return;
    if (last && last->position >= previous.position) {
        previous = tracker_.read_at(previous.position, size_).value_or(previous);
        previous = last->position > previous.position ? check_interval(previous, *last, previous_rate) : *last;
        if (previous.position > samples.back().position) samples.push_back(own_time(previous));
    }
    const double own_end = own_time(previous).time;
    find_hidden_jumps(samples);
    previous.time = own_end - tracker_.offset_at(previous.position);
    if (previous.time > first->time) {
        first_ = *first;
        last_ = previous;
    }
}

CheckPoint Timeline::own_time(CheckPoint point) const {
    point.time += tracker_.offset_at(point.position);
    return point;
}

// A flagged new time base a few seconds ahead looks like a pause, and a clock that steps back by less than it rises
// between two samples still rises: the samples' byte rates show neither. An interval whose clock rises by more or less
// than its bytes take at the usual rate of the others is halved towards the half that differs more, and read through
// where it is short.
void Timeline::find_hidden_jumps(std::span<const CheckPoint> own_samples) {
    // Of fewer, the median rate may be that of the interval with the jump.
    constexpr size_t kLeastIntervals = 3;
    if (own_samples.size() < kLeastIntervals + 1) return;
    const auto as_read = [&](CheckPoint point) {
        point.time -= tracker_.offset_at(point.position);
        return point;
    };
    std::vector<double> rates;
    for (size_t i = 1; i < own_samples.size(); ++i)
        rates.push_back(byte_rate(as_read(own_samples[i - 1]), as_read(own_samples[i])));
    const auto middle = rates.begin() + static_cast<ptrdiff_t>(rates.size() / 2);
    std::ranges::nth_element(rates, middle);
    const double usual_rate = *middle;
    if (!(usual_rate > 0)) return;

    for (size_t i = 1; i < own_samples.size(); ++i) {
        const CheckPoint left = as_read(own_samples[i - 1]), right = as_read(own_samples[i]);
        if (excess(left, right, usual_rate) > kSuspiciousExcess) find_step(left, right, usual_rate);
    }
}

void Timeline::find_step(CheckPoint left, CheckPoint right, double usual_rate) {
    while (static_cast<double>(right.position - left.position) > kStepScanDuration * usual_rate) {
        // Without a time in the half, the interval can't be narrowed, and reading it through could take long.
        const auto middle = tracker_.read_at(std::midpoint(left.position + 1, right.position), right.position);
        if (!middle) return;
        (excess(left, *middle, usual_rate) >= excess(*middle, right, usual_rate) ? right : left) = *middle;
    }
    read_through(left, right);
}

std::optional<CheckPoint> Timeline::read_through(const CheckPoint& left, const CheckPoint& right) {
    const uint64_t limit = right.position + 1;
    std::optional<CheckPoint> last;
    for (auto point = tracker_.read_at(left.position, limit); point; point = tracker_.read_next(limit)) last = point;
    return last;
}

bool Timeline::add_jump(const CheckPoint& jump) {
    if (!tracker_.add_jump(jump)) return false;
    if (jump.position <= last_.position) last_.time -= jump.time;
    return true;
}

double Timeline::bytes_per_second() const {
    return byte_rate(first_, last_);
}

double Timeline::own_time_near(uint64_t position) const {
    const double rate = bytes_per_second();
    const double bytes = static_cast<double>(position) - static_cast<double>(first_.position);
    return (rate > 0 ? first_.time + bytes / rate : first_.time) + offset_at(position);
}

std::optional<CheckPoint> Timeline::find_last_time() {
    std::optional<CheckPoint> last;
    const uint64_t search_start = size_ - tail_search_size();
    for (uint64_t end = size_, window = kFirstTailSize; !last && end > search_start; window *= 2) {
        const uint64_t start = std::max(end - std::min(window, end), search_start);
        for (auto point = tracker_.read_at(start, end); point; point = tracker_.read_next(end)) last = point;
        end = start;
    }
    return last;
}

uint64_t Timeline::tail_search_size() const {
    // Where the clock references have to be looked for further back, the stream's time stamps tell the end.
    return source_ == DurationSource::kStreamTimes ? size_ : std::min(size_, kMostTailSearch);
}

CheckPoint Timeline::check_interval(const CheckPoint& left, const CheckPoint& right, double& previous_rate) {
    CheckPoint corrected = right;
    const double rate = byte_rate(left, right);
    // A clock that doesn't rise over the bytes between two samples went back between them, if only by a short part's
    // length.
    const bool stands_still = right.time <= left.time;
    if (stands_still || (previous_rate > 0 ? hides_jump(rate, previous_rate) : rate < kLowestByteRate)) {
        // A sample, the first time of its read, is judged by nothing. Where the reading through the interval judges
        // it moved, as a lone last reference that damage moved is, it ends before it, and the last time read stands in.
        const std::optional<CheckPoint> read = FindDiscontinuity(left, right);
        corrected = read && read->position < right.position && read->position > left.position
                        ? *read
                        : tracker_.read_at(right.position, size_).value_or(right);
    }
    previous_rate = byte_rate(left, corrected);
    return corrected;
}

std::optional<CheckPoint> Timeline::FindDiscontinuity(CheckPoint left, CheckPoint right) {
    while (const auto middle = tracker_.read_at(std::midpoint(left.position + 1, right.position), right.position)) {
        const double left_rate = byte_rate(left, *middle), right_rate = byte_rate(*middle, right);
        const bool in_left = hides_jump(left_rate, right_rate);
        if (in_left == hides_jump(right_rate, left_rate)) break;
        (in_left ? right : left) = *middle;
        if (static_cast<double>(right.position - left.position) < kScanDuration * std::max(left_rate, right_rate))
            break;
    }
    return read_through(left, right);
}

Status Timeline::Locate(double seconds, CheckPoint& point) {
    point = {first_.time, 0};
    if (!(seconds > 0)) return Status::kOk;

    const double target = std::min(first_.time + seconds, last_.time);
    CheckPoint left = first_, right = last_, probe = first_;
    for (int i = 0; i < kMaxProbes && left.time < right.time; ++i) {
        const uint64_t guess = left.position + static_cast<uint64_t>(byte_rate(left, right) * (target - left.time));
        tracker_.expect(target, guess);
        probe = tracker_.read_at(std::min(guess, right.position), size_).value_or(right);
        if (probe.position <= left.position || probe.position >= right.position) break;
        if (std::abs(probe.time - target) <= kSeekTolerance) break;
        (probe.time < target ? left : right) = probe;
    }
    // The first clock reference may come after the first pictures.
    if (probe.position != first_.position) point = {probe.time + tracker_.offset_at(probe.position), probe.position};
    return tracker_.error();
}

}  // namespace kvx
