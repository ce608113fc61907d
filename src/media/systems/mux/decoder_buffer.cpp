#include "media/systems/mux/decoder_buffer.h"

#include <algorithm>

namespace kvx {

int64_t DecoderBuffer::room_at(int64_t clock, size_t bytes) const {
    int64_t held = held_;
    for (const auto& [removal, count] : leaving_) {
        if (held + static_cast<int64_t>(bytes) <= size_) break;
        held -= count;
        // A decoder takes the access unit out at the instant of its decoding; the bytes come a tick later.
        clock = std::max(clock, removal + 1);
    }
    return clock;
}

void DecoderBuffer::add(int64_t clock, int64_t removal, size_t bytes) {
    for (auto left = leaving_.begin(); left != leaving_.end() && left->first < clock; left = leaving_.erase(left))
        held_ -= left->second;
    held_ += static_cast<int64_t>(bytes);
    // Most bytes belong to the access unit of those before.
    if (!leaving_.empty() && leaving_.rbegin()->first == removal)
        leaving_.rbegin()->second += static_cast<int64_t>(bytes);
    else
        leaving_[removal] += static_cast<int64_t>(bytes);
}

}  // namespace kvx
