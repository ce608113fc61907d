#include "adapters/audio/framed_lengths.h"

#include <cmath>

namespace kovix::codecs {

FramedLengths::FramedLengths(const AudioStreamInfo& coded, FrameAt frame_at) : frame_at_(frame_at) {
    constexpr int kEveryRateDivides = 28'224'000;
    units_per_second_ = coded.sampleRate() > 0 ? coded.sampleRate() : kEveryRateDivides;
}

int64_t FramedLengths::unitsOf(std::span<const uint8_t> bytes) const {
    int64_t units = 0;
    for (std::optional<kvx::SoundFrame> frame;
         (frame = frame_at_(bytes)) && frame->size > 0 && frame->size <= bytes.size() && frame->sample_rate > 0;) {
        units += std::llround(frame->samples * units_per_second_ / frame->sample_rate);
        bytes = bytes.subspan(frame->size);
    }
    return units;
}

}  // namespace kovix::codecs
