#include "media/index/track_index.h"

#include <algorithm>

namespace kvx {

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

void TrackIndex::SeekKey(double seconds) {
    Seek(seconds);
    if (!Current()) return;
    SkipToKey(-1);
    if (!Current()) First();
}

}  // namespace kvx
