// Finds the next frame among bytes that may hold anything, and tells it from a chance sync word.
#pragma once

#include <optional>

#include "media/audio/mpeg/headers/frame_header.h"

namespace kvx::mpa {

struct Frame {
    FrameHeader header;
    ByteSpan bytes;  ///< from the header on
};

struct FrameSearch {
    enum class Outcome {
        kFound,
        /// A frame whose check word fails, and behind which the stream goes on: its side information or allocation is
        /// damaged, so its sound is lost, but not its place (ISO/IEC 11172-3 2.4.3.1).
        kDamaged,
        kIncomplete,  ///< A header stands at `junk`, but more bytes are needed.
        kNoHeader,
        /// A free-format header stands at `junk` in a stream of listed bit rates, and no header of its rate behind it.
        kStrayFreeFormat,
    };

    Outcome outcome;
    size_t junk;  ///< leading bytes that belong to no frame
    Frame frame{};
};

/// A frame has to continue the `last` one decoded, or begin a stream of another version, layer or sampling frequency.
/// If there is none, or with `check_next_header`, or for such a new stream, a matching header has to follow it.
/// `free_format_size` is the size without the padding slot of the last frame, if that was of the free format, else 0.
/// The free format's bit rate is fixed (ISO/IEC 11172-3 2.4.2.3), so the next frame of that stream has this size too
/// (`free_format_frame_size`). With `input_ended`, zeros fill the window behind the last bytes of the input: a stream
/// whose first frame only they follow, perhaps behind an ID3 tag, ends with that frame, and its end confirms it.
FrameSearch mp3_find_frame_header(ByteSpan window, const std::optional<FrameHeader>& last, bool check_next_header,
                                  size_t free_format_size = 0, bool input_ended = false);

}  // namespace kvx::mpa
