// The bit reservoir: the frames whose unused ends can still take the main data of later ones.
#pragma once

#include <deque>
#include <vector>

#include "primitives/bitstream/byte_order.h"

namespace kvx::mpa {

class FrameQueue {
public:
    /// `capacity` is how far back, in bytes of main data, a frame can point.
    explicit FrameQueue(int capacity) : capacity_(capacity) {}

    /// Of the next frame.
    int main_data_begin() const { return static_cast<int>(unfilled_); }

    /// Adds a frame of `size` bytes that begins with `head`. Its main data has to end within it.
    void push(ByteSpan head, size_t size, ByteSpan main_data);

    /// The oldest frame if it is full, or `at_end` in any case; else empty. Valid until the next call.
    ByteSpan take(bool at_end);

private:
    struct Frame {
        std::vector<uint8_t> bytes;
        size_t size;
    };

    /// Puts `data` and then `zeros` into the oldest free places.
    void fill(ByteSpan data, size_t zeros);

    size_t capacity_;
    size_t unfilled_ = 0;
    std::deque<Frame> frames_;
    std::vector<uint8_t> taken_;
};

}  // namespace kvx::mpa
