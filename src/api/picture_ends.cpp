/*
 * Queues the start and end of pictures on their way into a codec, and gives a missing end back by
 * exact match of the start.
 */
#include "api/picture_ends.h"

#include <algorithm>

namespace kovix::codecs {

void PictureEnds::note(const MediaSample& picture) {
    const double start = picture.startTime(), end = picture.endTime();
    // Written as a negation so that a NaN time is turned away too.
    if (!(start >= 0 && end > start)) return;
    // What is left of a sample comes again with the same times.
    if (!ends_.empty() && ends_.back().first == start) return;
    if (ends_.size() == kMostHeld) ends_.pop_front();
    ends_.emplace_back(start, end);
}

void PictureEnds::restore(MediaSample& picture) {
    const double start = picture.startTime();
    if (start < 0 || picture.endTime() > start) return;
    const auto taken = std::ranges::find(ends_, start, &std::pair<double, double>::first);
    if (taken == ends_.end()) return;
    picture.setEndTime(taken->second);
    ends_.erase(taken);
}

}  // namespace kovix::codecs
