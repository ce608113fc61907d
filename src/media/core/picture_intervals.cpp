#include "media/core/picture_intervals.h"

#include <algorithm>
#include <cmath>

namespace kvx {
namespace {

uint64_t middle_interval(const std::map<uint64_t, uint64_t>& counts, uint64_t all) {
    uint64_t below = 0;
    for (const auto& [ticks, count] : counts) {
        below += count;
        if (2 * below >= all) return ticks;
    }
    return 0;
}

/// Whether every interval is a whole number of periods of `period` ticks, each time kept to a tick: `period` may be
/// a tick off the true period, and k of them k ticks. Where that reaches half a period, as it does at once for a
/// period of a few ticks, any interval would be whole, and none is told to be.
bool on_grid_of(const std::map<uint64_t, uint64_t>& counts, uint64_t period) {
    return std::ranges::all_of(counts, [&](const auto& length) {
        const uint64_t periods = std::max<uint64_t>(1, (length.first + period / 2) / period);
        const uint64_t grid = periods * period, rounding = periods + 1;
        return 2 * rounding < period && (length.first > grid ? length.first - grid : grid - length.first) <= rounding;
    });
}

/// The shortest interval that a tenth of them have at least, where each interval is a whole number of it: a camera's
/// period, even where more pictures were dropped than kept. Else the middle one, as of a phone whose periods vary.
uint64_t usual_interval(const std::map<uint64_t, uint64_t>& counts) {
    uint64_t all = 0;
    for (const auto& [ticks, count] : counts) all += count;
    const uint64_t middle = middle_interval(counts, all);
    for (const auto& [ticks, count] : counts) {
        if (ticks >= middle) break;
        if (ticks > 0 && 10 * count >= all && on_grid_of(counts, ticks)) return ticks;
    }
    return middle;
}

}  // namespace

uint64_t PictureIntervals::periods() const {
    const uint64_t usual = usual_interval(counts_);
    if (usual == 0) return 0;
    uint64_t periods = 0;
    // Rounded to the nearest period: half a period up.
    for (const auto& [ticks, count] : counts_) periods += count * ((ticks + usual / 2) / usual);
    return periods;
}

uint64_t PictureIntervals::ticks() const {
    uint64_t ticks = 0;
    for (const auto& [length, count] : counts_) ticks += count * length;
    return ticks;
}

bool PictureIntervals::keep_to_one_period() const {
    const uint64_t count = periods();
    if (count == 0) return counts_.size() <= 1;
    // Times rounded to a tick each are less than a tick off: an interval a whole tick off is a picture held or dropped,
    // as where the period is one tick.
    const double period = static_cast<double>(ticks()) / static_cast<double>(count);
    return std::ranges::all_of(
        counts_, [&](const auto& length) { return std::abs(static_cast<double>(length.first) - period) < 1; });
}

double PictureIntervals::rate(double tick_seconds) const {
    const auto count = static_cast<double>(periods()), span = static_cast<double>(ticks()) * tick_seconds;
    if (!(count > 0 && span > 0)) return 0;
    const double measured = count / span;
    const double slowest = count / (span + tick_seconds);
    const double fastest = span > tick_seconds ? count / (span - tick_seconds) : measured;
    for (const double factor : {1.0, 1000.0 / 1001}) {
        const double nominal = std::round(measured / factor) * factor;
        if (nominal >= slowest && nominal <= fastest) return nominal;
    }
    return measured;
}

}  // namespace kvx
