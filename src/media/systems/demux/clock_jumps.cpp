#include "media/systems/demux/clock_jumps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kvx {

bool is_clock_jump(double step, bool flagged) {
    // Seconds. The rounding is far more than the 500 ns by which a reference may be off (ISO/IEC 13818-1 2.4.2.1).
    constexpr double kRounding = 0.01, kMaxInterval = 0.1, kMaxPause = 10;
    if (step < -kRounding || step > kMaxPause) return true;
    return flagged && step > kMaxInterval + kRounding;
}

bool is_damaged_clock_reference(double before, double reference, double next, std::optional<double> spacing) {
    // A clock that ran on past a damaged reference has not gone back, not even by the rounding allowed from one
    // reference to the next: the next one lies packets later. One that did restarted near its old time base, as where
    // a piece shorter than a program stream's lead of half a second ends in a reference that stands alone, half a
    // second on, and the next piece's clock starts again from 0.
    if (next < before || is_clock_jump(next - before, false)) return false;
    if (is_clock_jump(next - reference, false)) return true;
    return spacing && std::abs(next - before - 2 * *spacing) < std::abs(next - reference - *spacing);
}

FollowingReferences following_references(int64_t last, const ReferencesAhead& ahead) {
    if (!ahead.next) return {.input_ends = ahead.input_ends && !ahead.breaks};
    const double next = seconds_between_clock_references(last, *ahead.next);
    if (!ahead.after) return {.next = next};
    return {.next = next, .spacing = seconds_between_clock_references(*ahead.next, *ahead.after)};
}

double arrival_seconds(const TimeUnwrapper& unwrapper, ClockReading told, std::optional<ClockReading> other,
                       uint64_t position) {
    // References of a transport stream lie no more than 0.1 s apart, and of a program stream 0.7 s (ISO/IEC 13818-1
    // 2.7.1, 2.7.2); a rate isn't held across a pause.
    constexpr double kMostSpacing = 1;
    double seconds = unwrapper.placed_seconds_of_clock(told.ticks);
    if (!other || other->position == told.position) return seconds;
    const double step = seconds_between_clock_references(told.ticks, other->ticks);
    const double distance = static_cast<double>(other->position) - static_cast<double>(told.position);
    if (step / distance > 0 && std::abs(step) <= kMostSpacing)
        seconds += (static_cast<double>(position) - static_cast<double>(told.position)) * step / distance;
    return seconds;
}

void ArrivalTimer::time(TrackType type, double arrival, TimeStamps& times) {
    if (is_video(type) && times.known()) {
        leads_.push_back((times.decoding >= 0 ? times.decoding : times.presentation) - arrival);
        if (leads_.size() > kLeadPictures) leads_.pop_front();
    } else if (is_audio(type) && !times.known()) {
        std::vector<double> leads(leads_.begin(), leads_.end());
        std::ranges::nth_element(leads, leads.begin() + static_cast<ptrdiff_t>(leads.size() / 2));
        times.by_clock = arrival + (leads.empty() ? 0 : leads[leads.size() / 2]);
    }
}

}  // namespace kvx
