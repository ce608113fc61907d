#include "media/core/picture_intervals.h"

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

}  // namespace kvx
