// Reads a transport stream as a strict receiver does, and lists each rule of ISO/IEC 13818-1 and of broadcast
// practice that it breaks: what a receiver that tunes in mid-stream, or a hardware demultiplexer, relies on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace jobs {

struct TransportReading {
    /// Each a sentence naming the rule and where it first broke.
    std::vector<std::string> faults;
    /// Likewise of the buffers of the transport stream system target decoder, where it has a model of the stream
    /// (ISO/IEC 13818-1 2.4.2): H.264 and MPEG-2 video, MPEG audio, AAC, AC-3 and, in packets with arrival times, the
    /// discs' LPCM.
    std::vector<std::string> buffer_faults;
    /// Of each PES packet of the programme's first video stream, in order: whether its first transport packet carries
    /// the random_access_indicator.
    std::vector<bool> video_random_access;
    /// The programme's clock references, in 27 MHz ticks, in order.
    std::vector<int64_t> clock_references;
    /// Packets that carry a clock reference alone, with no payload (adaptation_field_control 2, ISO/IEC 13818-1
    /// 2.4.3.3).
    int lone_clock_references = 0;
};

/// `packet_size` is 188, or 192 for packets behind a 4-byte arrival time.
TransportReading read_strictly(std::span<const uint8_t> stream, size_t packet_size = 188);

}  // namespace jobs
