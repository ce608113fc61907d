// The bit reservoir: the frames whose unused ends can still take the main data of later ones.
#pragma once

#include <algorithm>
#include <deque>
#include <vector>

#include "media/audio/mpeg/headers/frame_header.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx::mpa {

/// How far back, in bytes, a frame of the rate of `header` may point for its main data. A decoder's input buffer
/// holds a frame of the highest bit rate of the sampling frequency, 7680 bits at 48 kHz, and the main data that a
/// frame points back to lies in it beside the frame: the higher the rate, the less it holds back, and at the highest
/// nothing.
int reservoir_room(const FrameHeader& header);

class FrameQueue {
public:
    /// `capacity` is how far back, in bytes of main data, a frame can point.
    explicit FrameQueue(int capacity) : capacity_(capacity) {}

    /// Of the next frame.
    int main_data_begin() const { return static_cast<int>(unfilled_); }
    /// Stuffs the unused ends of the frames so that the next one points back `most` bytes at most.
    void hold_back_at_most(int most) { fill({}, unfilled_ - std::min(unfilled_, static_cast<size_t>(most))); }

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
