#include "media/core/picture_intervals.h"

#include <algorithm>
#include <cmath>

namespace kvx {
namespace {

uint64_t usual_interval(const std::map<uint64_t, uint64_t>& counts) {
    uint64_t all = 0, below = 0;
    for (const auto& [ticks, count] : counts) all += count;
    for (const auto& [ticks, count] : counts) {
        below += count;
        if (2 * below >= all) return ticks;
    }
    return 0;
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
