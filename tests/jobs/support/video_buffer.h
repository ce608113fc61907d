// Replays the video buffering verifier of ISO/IEC 13818-2 Annex C over an MPEG-1 or MPEG-2 video elementary stream,
// as a decoder that holds a stream to the buffer and rate in its headers does.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace jobs {

struct VideoBufferReplay {
    int64_t bit_rate = 0;     ///< bit_rate of the first sequence header, in bit/s.
    int64_t buffer_size = 0;  ///< vbv_buffer_size of the first sequence header, in bits.
    int pictures = 0;
    bool constant_rate = false;  ///< No picture's vbv_delay is 0xFFFF (C.3.1); else every one is (C.3.2).
    /// The first fault found, or empty: a delay that only some pictures state, a delay that doesn't follow from the
    /// one before at the stated rate, a picture not all in the buffer when it is decoded, a buffer that overflows.
    std::string fault;
};

/// Pictures are decoded a frame period apart, or half of one for a field picture; no picture repeats a field.
VideoBufferReplay replay_video_buffer(std::span<const uint8_t> stream);

}  // namespace jobs
