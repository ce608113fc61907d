#include "media/index/track_index.h"

#include <algorithm>

namespace kvx {
namespace {

/// Seconds: less than a tick of any container's clock.
constexpr double kTimeTolerance = 1e-6;

}  // namespace

const IndexEntry* TrackIndex::Current() const {
    return cursor_ >= 0 && cursor_ < std::ssize(entries_) ? &entries_[cursor_] : nullptr;
}

void TrackIndex::Step(ptrdiff_t count) {
    if (Current()) cursor_ += count;
}

void TrackIndex::SkipToKey(int direction) {
    while (Current() && !Current()->key) cursor_ += direction;
}

void TrackIndex::Seek(double seconds) {
    const ptrdiff_t later = std::ranges::upper_bound(entries_, seconds, {}, &IndexEntry::time_key) - entries_.begin();
    const bool past_end = !entries_.empty() && seconds > entries_.back().time_key();
    cursor_ = past_end ? later : std::max<ptrdiff_t>(later - 1, 0);
}

void TrackIndex::SeekKey(double seconds, double period, const KeyShown& shown) {
    // Entries are in decode order, and a key picture is decoded ahead of the B pictures that are presented before
    // it: one decoded by then may be presented after. Those B pictures refer to the key before, so it is that one.
    // Likewise a time after the last decoding may come before the last presentation.
    Seek(seconds);
    if (!Current()) {
        const auto shown_since = [&](const IndexEntry& entry) {
            return entry.presentation_time >= seconds || entry.presentation_time + period > seconds + kTimeTolerance;
        };
        if (std::ranges::none_of(entries_, shown_since)) return;
        cursor_ = std::ssize(entries_) - 1;
    }
    const auto key_shown = [&] { return shown ? shown(static_cast<size_t>(cursor_)) : Current()->presentation_time; };
    for (SkipToKey(-1); Current() && key_shown() > seconds + kTimeTolerance; SkipToKey(-1)) --cursor_;
    if (!Current()) First();
}

}  // namespace kvx
