// What only the container of an H.264 stream told, stated in the stream's sequence parameter sets as a copy goes into
// a file that has no room of its own for it: the rate of the pictures in an elementary file, whose pictures no
// container times, and their colours there and in program and transport streams. A sequence that states neither would
// leave a reader to guess.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/h264/sps.h"

namespace kovix::codecs {

class H264SequenceFacts {
public:
    explicit H264SequenceFacts(const kvx::h264::SequenceFacts& facts) : facts_(facts) {}

    /// The access unit `bytes` (Annex B) with each sequence parameter set in front of its first slice made to state
    /// the facts that it doesn't (ISO/IEC 14496-10 E.1.1); `bytes` themselves where none needs it. What is returned
    /// is valid until the next call.
    std::span<const uint8_t> restated(std::span<const uint8_t> bytes);

private:
    kvx::h264::SequenceFacts facts_;
    std::vector<uint8_t> restated_;
};

}  // namespace kovix::codecs
