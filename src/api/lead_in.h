// What a copy into an output that can't mark a stream's lead-in leaves out of it, and what a copy from a seek keeps of
// the frames before the one that plays: each judged by the frames of its coding, which the containers read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "corvana/media_sample.h"
#include "corvana/stream_info.h"

namespace kovix::codecs {

/// Leaves out of a stream the frames of its lead-in, the seconds at its start that are decoded but not presented,
/// that a decoder doesn't need to present what follows them.
class LeadInTrimmer {
public:
    virtual ~LeadInTrimmer() = default;

    /// Whether the sample, the next of `stream`, is left out.
    virtual bool leavesOut(const MediaSample& sample, const StreamInfo& stream) = 0;
    /// Once the first layer III frame is kept: the samples of the lead-in that remain, as the delay that a header
    /// frame in front of the stream tells. Nothing where none remains, and after it has been taken once.
    virtual std::optional<int> takeDelay() = 0;
    /// Likewise: the bytes that take the place of that frame, where frames before it were left out.
    virtual std::optional<std::vector<uint8_t>> takeFirstFrame() = 0;
};

/// Of the frames of a stream that end by a time, holds those that the decoder of the frame that plays then needs.
class FramesToDecodeBy {
public:
    virtual ~FramesToDecodeBy() = default;

    /// Whether `sample`, the next of the stream, ends by the time: it is then held, as a copy.
    virtual bool holds(const MediaSample& sample) = 0;
    /// Once a sample isn't held, or the stream has ended: the held ones that the decoder needs, in their order. None
    /// are held after.
    virtual std::vector<Ref<MediaSample>> takeNeeded() = 0;
};

}  // namespace kovix::codecs
