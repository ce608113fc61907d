/*
 * Keeps frames in order until their main data places are full, and lets later main data flow into
 * the oldest gaps. `unfilled_` is the sum of all gaps, and so also the distance that the next
 * frame points back; push() limits it with zeros.
 */
#include "media/audio/mpeg/encoder/layer3/frame_queue.h"

#include <algorithm>

#include "media/audio/mpeg/encoder/framing/encoder_setup.h"
#include "media/audio/mpeg/layer3/side_info.h"

namespace kvx::mpa {

int reservoir_room(const FrameHeader& header) {
    FrameHeader highest = header;
    highest.bitrate_index = kMaxBitrateIndex;
    highest.padding_bit = false;
    const auto room =
        static_cast<int>(highest.frame_size()) - static_cast<int>(padded_frame_size_at(header, header.bitrate_index));
    return std::clamp(room, 0, reservoir_capacity(header));
}

void FrameQueue::fill(ByteSpan data, size_t zeros) {
    // Data and zeros together may not exceed the gaps, or this unsigned count wraps.
    unfilled_ -= data.size() + zeros;
    for (auto& [bytes, size] : frames_) {
        const ByteSpan piece = data.first(std::min(data.size(), size - bytes.size()));
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        data = data.subspan(piece.size());
        const size_t stuffing = std::min(zeros, size - bytes.size());
        bytes.resize(bytes.size() + stuffing);
        zeros -= stuffing;
    }
}

void FrameQueue::push(ByteSpan head, size_t size, ByteSpan main_data) {
    frames_.push_back({{head.begin(), head.end()}, size});
    unfilled_ += size - head.size();
    const size_t left = unfilled_ - main_data.size();
    // Whatever exceeds the capacity is stuffed: 700 bytes left with a capacity of 511 take 189
    // zeros.
    fill(main_data, left - std::min(left, capacity_));
}

ByteSpan FrameQueue::take(bool at_end) {
    if (at_end) fill({}, unfilled_);
    if (frames_.empty() || frames_.front().bytes.size() < frames_.front().size) return {};
    taken_ = std::move(frames_.front().bytes);
    frames_.pop_front();
    return taken_;
}

}  // namespace kvx::mpa
