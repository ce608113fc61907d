// The last block of a chain: one input of an output, or the slot in which a sample waits for the host to pull it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/lead_in.h"
#include "engine/components/components.h"
#include "engine/output.h"
#include "engine/stream_clock.h"

namespace kovix::corvana {

class OutputBlock {
public:
    OutputBlock(std::shared_ptr<Output> output, int input_index, Ref<codecs::StreamInfo> info);

    Output& output() const { return *output_; }
    /// "Output #1 stream #0 (audio AAC)"
    std::string title() const;
    /// What this block wants to receive. Chain building refines it until `registerWithOutput`.
    codecs::StreamInfo& info() const { return *info_; }

    /// For a multiplexer that takes a stream's configuration as if it were the first sample.
    void sendFirst(const codecs::MediaBuffer& config) { config_ = clone_of(&config); }
    /// Drops what arrives before this time, and makes the rest start at 0.
    void trimAt(double seconds) { time_offset_ = seconds; }

    /// Every block of an output is registered before any is opened.
    /// `lead_in`: seconds at the start of what arrives that are decoded but not presented: of a copy, what the input's
    /// edit leaves out; of an encoder, its delay. An elementary file leaves out what of them it can. `language`: of the
    /// stream, which coding it anew keeps, an ISO 639-2 code or empty. `display_matrix`: how its pictures are shown.
    /// `colour`: how the samples of its pictures are to be taken, where the source's container said.
    /// `is_lead_in_exact`: whether the lead-in is the one that the first samples to arrive carry: an encoder's, or
    /// that which the source marks for the start of its stream in a copy from there. `is_copy_from_container`:
    /// whether the stream arrives coded as its source holds it, from a container of another kind, which may tell of it
    /// what the stream doesn't. `is_coded_here`: whether an encoder of the job codes it.
    void registerWithOutput(double lead_in, std::string_view language, const kvx::DisplayMatrix& display_matrix,
                            const std::optional<kvx::ColourDescription>& colour, bool is_lead_in_exact,
                            bool is_copy_from_container, bool is_coded_here) {
        output_->addInput(input_index_, *info_, lead_in, is_lead_in_exact, language, display_matrix, colour,
                          is_copy_from_container, is_coded_here);
        lead_in_ = leadInTrimmerFor(lead_in, is_lead_in_exact);
        lead_in_seconds_ = lead_in;
        is_lead_in_exact_ = is_lead_in_exact;
    }
    /// Before the end of the stream: what arrives begins with `seconds` more of a lead-in than was registered, which a
    /// decoder learnt from its stream and keeps, for an output that marks it (`Muxer::setLeadIn`).
    void addLeadIn(double seconds) {
        lead_in_seconds_ += seconds;
        output_->setLeadIn(input_index_, lead_in_seconds_, is_lead_in_exact_);
    }
    /// Before the first sample, for an elementary file: the copy presents from this time on, in the times of what
    /// arrives; what arrives before it is decoded but not presented.
    void presentFrom(double seconds) { lead_in_ = leadInTrimmerPresentingFrom(seconds); }
    /// Before the first sample, for a copy of MPEG audio into a multiplexer that starts with frames that its decoder
    /// may need before the one that plays at `seconds`, in the times of what arrives: leaves out those of them that it
    /// doesn't need (`codecs::FramesToDecodeBy`).
    void keepOnlyFramesToDecodeBy(double seconds) { frames_to_decode_by_ = framesToDecodeBy(seconds); }
    /// Before the end of the stream: seconds at its end that are decoded but not presented.
    void setLeadOut(double seconds) { output_->setLeadOut(input_index_, seconds); }
    /// Before `open`: where the stream begins, in the times of what arrives (see `Muxer::setStreamStart`).
    void setStreamStart(double seconds) { output_->setStreamStart(input_index_, seconds); }
    /// Before `open`: the pictures that arrive are timed by their presentation (see `Muxer::setTimedByPresentation`).
    void setTimedByPresentation() { output_->setTimedByPresentation(input_index_); }
    /// Likewise: where the presentation ends, in the times of what arrives.
    void setPresentedEnd(double seconds) { output_->setPresentedEnd(input_index_, seconds); }
    void open();
    /// Whether the stream's next sample is held upstream (see `Muxer::setSampleOnItsWay`).
    void noteSampleOnItsWay(bool on_its_way) { output_->setSampleOnItsWay(input_index_, on_its_way); }

    /// Takes all of a sample, or the end of the stream for null. False, with nothing taken, while the slot is full.
    bool deliverToOutput(codecs::MediaSample* sample);
    bool hasEnded() const { return ended_; }
    /// The latest time of the samples that arrived, in the output's seconds: where the latest ends, if it says.
    double time() const { return time_; }
    /// The time of the first sample that arrived, in the output's seconds; none before one has.
    std::optional<double> firstTime() const { return first_time_; }
    /// Fails the job if the stream has ended without a sample, which would leave its file empty or cut, saying why:
    /// `cause` completes "received no sample: ". A sample without a time shows nothing after a seek: it is a header,
    /// as are the packets of a codec's headers that travel among its samples. A host that pulls sees for itself what
    /// came.
    void requireSample(std::string_view cause) const;
    /// Whether a sample that presents something has come, as `requireSample` counts them.
    bool hasReceived() const { return has_received_; }

    bool holdsSample() const;
    /// Empties the slot into the host's sample.
    void handOver(codecs::MediaSample& sample);

private:
    /// Headers present nothing, nor does what a seek put before the output's start, nor a packet of sound that tells
    /// that it lasts no time, as the first of a Vorbis stream does. Follows the stream's clock up to the first sample
    /// that presents.
    bool presents(const codecs::MediaSample& sample);
    /// Holds a copy of `sample` where it is one of the frames to decode by; otherwise passes on those held that the
    /// decoder needs, and then holds none. True where it held the sample.
    bool holdsFrameToDecodeBy(codecs::MediaSample* sample);
    /// Follows the times of what arrives (`time`, `firstTime`).
    void noteTimes(const codecs::MediaSample& sample);
    /// Writes a sample or keeps it for the host.
    void pass(codecs::MediaSample& sample);
    void keepForHost(codecs::MediaSample& sample);
    Ref<codecs::MediaBuffer> takeSpareBuffer(int capacity);

    std::shared_ptr<Output> output_;
    int input_index_;
    Ref<codecs::StreamInfo> info_;
    /// Tells apart the headers that coded sound sends among its packets.
    StreamClock clock_;
    Ref<codecs::MediaBuffer> config_;
    double time_offset_ = 0;
    bool ended_ = false;
    bool has_received_ = false;
    double time_ = 0;
    std::optional<double> first_time_;
    Ref<codecs::MediaSample> slot_;
    Ref<codecs::MediaBuffer> spare_;  ///< A buffer that the host has let go of.
    /// For an elementary file, which has no multiplexer to mark the lead-in; none before the block is registered.
    std::unique_ptr<codecs::LeadInTrimmer> lead_in_;
    double lead_in_seconds_ = 0;
    bool is_lead_in_exact_ = false;
    std::unique_ptr<codecs::FramesToDecodeBy> frames_to_decode_by_;
};

}  // namespace kovix::corvana
