#include "media/systems/mux/decoder_buffer.h"

#include <algorithm>
#include <climits>

namespace kvx {

int64_t DecoderBuffer::wait_for_room(int64_t clock, size_t bytes) const {
    int64_t held = held_;
    const auto wait_for = [&](int64_t removal, int64_t count) {
        if (held + static_cast<int64_t>(bytes) <= size_) return false;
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
    for (auto left = leaving_.begin(); left != leaving_.end() && left->first < clock; left = leaving_.erase(left))
        held_ -= left->second;
    if (newest_removal_ < clock) {
        held_ -= newest_bytes_;
        newest_bytes_ = 0;
        newest_removal_ = INT64_MAX;
    }
}

}  // namespace kvx
