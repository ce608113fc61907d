/*
 * Books bytes under the clock at which they leave the decoder's buffer. The newest access unit
 * stays outside the sorted queue, so more bytes for it only raise a counter, until another removal
 * files it through `leave_at`.
 */
#include "media/systems/mux/decoder_buffer.h"

#include <algorithm>
#include <climits>

namespace kvx {

void DecoderBuffer::leave_at(int64_t removal, int64_t bytes) {
    if (leaving_.empty() || leaving_.back().first < removal) return leaving_.emplace_back(removal, bytes), void();
    const auto at = std::ranges::lower_bound(leaving_, removal, {}, &std::pair<int64_t, int64_t>::first);
    if (at != leaving_.end() && at->first == removal)
        at->second += bytes;
    else
        leaving_.emplace(at, removal, bytes);
}

int64_t DecoderBuffer::wait_for_room(int64_t clock, size_t bytes) const {
    int64_t held = held_;
    const auto wait_for = [&](int64_t removal, int64_t count) {
        if (held + static_cast<int64_t>(bytes) <= size_) return false;
        // With a size of 100, 90 held and 30 to come, 25 that leave at 500 bring the clock to 501.
        held -= count;
        // A decoder takes the access unit out at the instant of its decoding; the bytes come a tick later.
        clock = std::max(clock, removal + 1);
        return true;
    };
    for (const auto& [removal, count] : leaving_)
        if (!wait_for(removal, count)) return clock;
    if (newest_bytes_ > 0) wait_for(newest_removal_, newest_bytes_);
    return clock;
}

void DecoderBuffer::remove_decoded(int64_t clock) {
    for (; !leaving_.empty() && leaving_.front().first < clock; leaving_.pop_front()) held_ -= leaving_.front().second;
    if (newest_removal_ < clock) {
        held_ -= newest_bytes_;
        newest_bytes_ = 0;
        // No clock lies past this value, so `add` doesn't return here for a unit already taken
        // out.
        newest_removal_ = INT64_MAX;
    }
}

}  // namespace kvx
