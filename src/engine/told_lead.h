// What a decoder's own stream tells of the sound that it decodes, where no reader in front of it could tell it.
#pragma once

#include <deque>
#include <optional>

#include "corvana/media_sample.h"

namespace kovix::corvana {

/// The lead-in and lead-out that a decoder learns from its stream as it decodes it, as from the header frame of MP3
/// that a host pushes. The lead-out ends where the stream does, which is known only once it ends: the samples whose
/// sound may lie in it wait until then, as the frames of a reader that can't seek do. As where a reader tells them,
/// a note that leaves out as much as the stream holds, or more, is none: nothing goes on before the stream holds more
/// than the two, or has ended.
class ToldLead {
public:
    ToldLead(double lead_in, double lead_out) : lead_in_(lead_in), lead_out_(lead_out) {}

    double leadIn() const { return lead_in_; }
    /// Takes a decoded sample, in the order of the output.
    void hold(Ref<codecs::MediaSample> sample);
    /// The sample that goes on next, taken out; null where none may yet. `ended`: the decoder has given all.
    Ref<codecs::MediaSample> takeNext(bool ended);
    /// Once `takeNext` has given a sample: whether the note holds. False before.
    bool holds() const { return holds_.value_or(false); }
    /// Once ended: where the presentation ends, in the times of the samples; none where the note doesn't hold.
    std::optional<double> presentedEnd() const;

private:
    double lead_in_;
    double lead_out_;
    std::deque<Ref<codecs::MediaSample>> held_;
    std::optional<double> first_start_;
    double latest_end_ = 0;
    std::optional<bool> holds_;
    bool ended_ = false;
};

}  // namespace kovix::corvana
