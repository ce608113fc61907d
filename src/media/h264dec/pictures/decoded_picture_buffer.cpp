/*
 * Keeps frames while they are referenced or wait for output, and releases the waiting ones by
 * order count. bump() and flush() both draw on output_earliest(), whose false result ends their
 * loops; only bump() also removes entries.
 */
#include "media/h264dec/pictures/decoded_picture_buffer.h"

#include <algorithm>
#include <bit>

namespace kvx::h264 {

StoredFrame& DecodedPictureBuffer::add() {
    uint64_t taken = 0;
    // The slots are collected before the new entry exists, as its initial slot 0 would count as
    // taken. With 0, 1 and 3 in use, the new one gets 2.
    for (const StoredFrame& stored : frames_) taken |= uint64_t{1} << stored.slot;
    StoredFrame& added = frames_.emplace_back();
    added.slot = static_cast<uint8_t>(std::countr_one(taken));
    return added;
}

void DecodedPictureBuffer::bump(OutputBounds bounds, std::deque<OutputPicture>& output, const StoredFrame* current) {
    const auto overfull = [&] {
        return std::ssize(frames_) > bounds.frames || std::ranges::count_if(frames_, [&](const StoredFrame& stored) {
                                                          return stored.output.has_value() && &stored != current;
                                                      }) > bounds.waiting;
    };
    do {
        // Removal comes before each count, so a frame that was just output and isn't a reference
        // makes room at once.
        frames_.remove_if([](const StoredFrame& stored) { return !stored.is_reference() && !stored.output; });
    } while (overfull() && output_earliest(output, current));
}

int DecodedPictureBuffer::waiting_after(int32_t order, const StoredFrame* current) const {
    return static_cast<int>(std::ranges::count_if(frames_, [&](const StoredFrame& stored) {
        return stored.output && &stored != current && stored.order.of(Structure::kFrame) > order;
    }));
}

void DecodedPictureBuffer::flush(std::deque<OutputPicture>& output, const StoredFrame* current) {
    while (output_earliest(output, current)) continue;
}

bool DecodedPictureBuffer::output_earliest(std::deque<OutputPicture>& output, const StoredFrame* except) {
    StoredFrame* earliest = nullptr;
    for (StoredFrame& stored : frames_) {
        if (!stored.output || &stored == except) continue;
        if (!earliest || stored.order.of(Structure::kFrame) < earliest->order.of(Structure::kFrame)) earliest = &stored;
    }
    if (!earliest) return false;
    output.push_back(std::move(*earliest->output));
    // A moved-from optional still holds a value, so without the reset the frame would be output
    // again.
    earliest->output.reset();
    return true;
}

}  // namespace kvx::h264
