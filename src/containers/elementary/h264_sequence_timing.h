// The rate of an H.264 stream's pictures, stated in its sequence parameter sets as it goes into an elementary file:
// there no container times the pictures, and a sequence that states no timing would leave a reader to guess the rate
// that only the source's container told.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kovix::codecs {

class H264SequenceTiming {
public:
    /// `frame_rate`: pictures a second, above 0.
    explicit H264SequenceTiming(double frame_rate) : frame_rate_(frame_rate) {}

    /// The access unit `bytes` (Annex B) with each sequence parameter set in front of its first slice that states no
    /// timing made to state the rate (ISO/IEC 14496-10 E.1.1); `bytes` themselves where none needs it. What is
    /// returned is valid until the next call.
    std::span<const uint8_t> restated(std::span<const uint8_t> bytes);

private:
    double frame_rate_;
    std::vector<uint8_t> restated_;
};

}  // namespace kovix::codecs
