// Reads a video track backwards: groups of pictures from the last to the first, each in decoding order.
#pragma once

#include <vector>

#include "media/systems/demux/stream_parser.h"

namespace kvx {

class ReverseReader {
public:
    /// Begins with the last group that starts before `position`.
    void Start(uint64_t position);
    /// `kEndOfStream` once the start of the input is reached.
    Status ReadFrame(StreamParser& parser, int track, FrameConstructor& constructor, Frame& frame);
    /// For high rates: leaves out `distance` bytes before the next window, if that is worth a window.
    void Shrink(uint64_t distance);

private:
    /// Gathers the groups that start in the window before `window_end_`.
    Status FillWindow(StreamParser& parser, int track, FrameConstructor& constructor);

    uint64_t window_end_ = 0;
    uint64_t window_size_ = 200'000;
    std::vector<Frame> frames_;  ///< The next to be given out is the last.
};

}  // namespace kvx
