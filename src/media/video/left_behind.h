// How far the input may pass the next picture that a decoder gives out while that picture waits for the decoding
// threads to take on more.
#pragma once

namespace kvx {

/// Seconds of the stream. A picture that the input has left further behind, as in a slideshow, goes out as soon as it
/// is decoded: what goes beside it, such as its sound, would have run that far ahead.
inline constexpr double kLongestWaitForThreads = 1;

/// Whether the input, at `input_time`, has left the picture at `picture_time` too far behind to wait. A time below 0 is
/// unknown and leaves nothing behind.
constexpr bool is_left_behind(double picture_time, double input_time) {
    return picture_time >= 0 && input_time >= 0 && input_time - picture_time > kLongestWaitForThreads;
}

}  // namespace kvx
