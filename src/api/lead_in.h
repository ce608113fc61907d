// What a copy into an output that can't mark a stream's lead-in leaves out of it.
#pragma once

#include "corvana/media_sample.h"
#include "corvana/stream_info.h"

namespace kovix::codecs {

/// A transport stream or an elementary file can't mark the seconds at the start of a stream that are decoded but not
/// presented, so a decoder plays them all. Of AAC, an access unit whose sound, and that of the next one, lies wholly
/// within them is left out: a frame's output is its inverse transform overlapped with the second half of the previous
/// frame's (ISO/IEC 14496-3 4.6.11), and nothing else carries over from frame to frame. The time stamps, where the
/// output has them, carry the rest of the lead-in.
class LeadInTrimmer {
public:
    LeadInTrimmer() = default;
    explicit LeadInTrimmer(double lead_in) : lead_in_(lead_in) {}

    /// Whether the sample, the next of `stream`, is left out.
    bool leavesOut(const MediaSample& sample, const StreamInfo& stream);

private:
    double lead_in_ = 0;
    double first_start_ = kNoTime;
};

}  // namespace kovix::codecs
