// Replays the buffers that decoders hold video elementary streams to: the video buffering verifier of ISO/IEC 13818-2
// Annex C, with the buffer and rate that an MPEG-1 or MPEG-2 stream's headers state, and the coded picture buffer of
// ISO/IEC 14496-10 Annex C, with the buffers and rates of the level that an H.264 stream without HRD parameters states:
// those of its NAL units for the whole stream, and the smaller ones of its VCL NAL units for those (E.2.2).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace jobs {

struct VideoBufferReplay {
    int64_t bit_rate = 0;     ///< bit_rate of the first sequence header, in bit/s.
    int64_t buffer_size = 0;  ///< vbv_buffer_size of the first sequence header, in bits.
    int level = 0;            ///< The low half of profile_and_level_indication; 0 for MPEG-1.
    int pictures = 0;
    bool constant_rate = false;  ///< No picture's vbv_delay is 0xFFFF (C.3.1); else every one is (C.3.2).
    /// The first fault found, or empty: a delay that only some pictures state, a delay that doesn't follow from the
    /// one before at the stated rate, a picture not all in the buffer when it is decoded, a buffer that overflows.
    std::string fault;
};

/// Pictures are decoded a frame period apart, or half of one for a field picture; no picture repeats a field.
VideoBufferReplay replay_video_buffer(std::span<const uint8_t> stream);

struct LevelBufferReplay {
    int level_idc = 0;        ///< 9 for level 1b.
    int64_t bit_rate = 0;     ///< The level's MaxBR for NAL units, in bit/s.
    int64_t buffer_size = 0;  ///< The level's MaxCPB for NAL units, in bits.
    int pictures = 0;
    std::string fault;  ///< The first picture that hasn't arrived by its decoding time, in either buffer, or empty.
};

/// An Annex B stream of frames at `frame_rate`, or of field pairs with `fields`, filled at the level's rate while the
/// buffer has room, from full: the most that any decoder of the level holds.
LevelBufferReplay replay_level_buffer(std::span<const uint8_t> stream, double frame_rate, bool fields = false);

}  // namespace jobs
