// The packet of an Opus access unit that codes several streams (RFC 7845 5.1.1): the packet of each stream but the
// last is self-delimiting (RFC 6716 Appendix B), the last takes the rest, and all of them play equally long. Their
// count isn't coded in them, so a packet may read as several counts; those that every packet of a stream reads as
// remain.
#pragma once

#include <cstdint>
#include <vector>

#include "primitives/bitstream/byte_order.h"

namespace kvx::opus {

struct StreamReading {
    int streams = 0;
    int stereo_streams = 0;  ///< Of the packets that code two channels (RFC 6716 3.1)
    int samples = 0;         ///< Of each stream, at the decoding rate
};

/// The largest count of streams that a packet holds: a channel mapping names at most 255 (RFC 7845 5.1.1).
inline constexpr int kMostStreams = 255;

/// Each count of streams by which the whole of `packet` reads so, fewest first.
std::vector<StreamReading> stream_readings(ByteSpan packet);

/// The counts of streams that every packet of a stream noted so far reads as.
class StreamCount {
public:
    void note(ByteSpan packet);
    /// Of the largest count that remains: a stream that codes two channels, as the coupled streams of a channel mapping
    /// do (RFC 7845 5.1.1), counts two, the others one. 0 where none remains.
    int channels() const;

private:
    std::vector<StreamReading> readings_;
    bool noted_ = false;
};

}  // namespace kvx::opus
