#include "api/lead_in.h"

#include "api/stream_info.h"

namespace kovix::codecs {
namespace {

/// Sample frames in an AAC access unit at the core rate (ISO/IEC 14496-3 4.5.1.1); the 960 of some configurations
/// would only make a frame seem longer, and so leave one more in the lead-in.
constexpr double kAacFrameLength = 1024;
/// Times this close are one time that was rounded in two ways.
constexpr double kTolerance = 1e-6;

/// An encoder's access units end; a copy's come with no end, and last one frame.
double duration_of(const MediaSample& sample, const AudioStreamInfo& stream) {
    if (sample.endTime() > sample.startTime()) return sample.endTime() - sample.startTime();
    return stream.sampleRate() > 0 ? kAacFrameLength / stream.sampleRate() : 0;
}

}  // namespace

bool LeadInTrimmer::leavesOut(const MediaSample& sample, const StreamInfo& stream) {
    // The type first: the cast looks through the classes.
    if (lead_in_ <= 0 || sample.startTime() < 0 || stream.streamType() != StreamType::Aac) return false;
    const AudioStreamInfo* audio = as_audio(&stream);
    if (!audio) return false;
    const double start = sample.startTime(), duration = duration_of(sample, *audio);
    if (duration <= 0) return false;
    if (first_start_ < 0) first_start_ = start;
    return start + 2 * duration <= first_start_ + lead_in_ + kTolerance;
}

}  // namespace kovix::codecs
