#include "media/systems/demux/clock_jumps.h"

#include <cmath>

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

}  // namespace kvx
