// The life cycle that every multiplexer shares, so that none can lose a write error or finish its output twice.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/muxer.h"
#include "api/stream_writer.h"

namespace kovix::codecs {

/// A container implements the hooks and writes through `writer()`. A hook fails by `return fail(...)`. It need not look
/// at the writer's results: a failure of the stream is reported after every hook, in place of the hook's own outcome.
///
/// Releasing an open multiplexer abandons its output; the owner calls `close` first.
class MuxerBase : public Component<Muxer> {
public:
    bool open(Stream* stream, const MuxerParams* params, Metadata* metadata) final;
    void close() final;
    bool isOpen() const final { return writer_.has_value(); }
    bool push(MediaSample* sample, int input_index) final;
    bool endOfInput(int input_index) final;

    StreamInfoList* inputs() final { return &inputs_; }
    bool carriesEveryCodec() final { return carriesEveryInput(true); }
    void setLeadIn(int input_index, double seconds, bool exact) final;
    void setLeadOut(int input_index, double seconds) final;
    void setPresentedEnd(int input_index, double seconds) final;
    void setPresentedStart(double seconds) final { presented_start_ = std::max(seconds, 0.0); }
    void setStreamStart(int input_index, double seconds) final;
    void setSampleOnItsWay(int input_index, bool on_its_way) final;
    void setTimedByPresentation(int input_index) final;
    void setLanguage(int input_index, std::string_view code) final;
    void setDisplayMatrix(int input_index, const kvx::DisplayMatrix& matrix) final;
    void setColour(int input_index, const std::optional<kvx::ColourDescription>& colour) final;
    int containerType() const final { return container_type_; }
    void setContainerType(int stream_type) final { container_type_ = stream_type; }
    int containerSubType() const final { return container_subtype_; }
    void setContainerSubType(int subtype) final { container_subtype_ = subtype; }

protected:
    using Component::Component;

    /// Whether the format has a way to carry the input's codec, whatever the framing, rate or size that its stream
    /// has, which a copy or a coding may yet settle: this the job knows before it codes anything.
    virtual bool carriesCodec(const StreamInfo& /*input*/) const { return true; }
    /// Whether the format carries the input as described, where more than its codec decides, as the rate of PCM may.
    /// `open` refuses the inputs that it can't carry, and names them and the format, before `startOutput`.
    virtual bool carries(const StreamInfo& input) const { return carriesCodec(input); }
    /// Why the format can't carry an input that `carries` refuses, where more than its codec is the cause, such as a
    /// rate that the format has no code for; empty otherwise.
    virtual std::string refusalOf(const StreamInfo& /*input*/) const { return {}; }
    /// The format as a reader calls it, for those messages: "an MPEG program stream".
    virtual std::string_view formatName() const { return "the format"; }

    /// Checks `inputs()` and sets up for a new output.
    virtual bool startOutput(const MuxerParams* params, Metadata* metadata) = 0;
    /// Takes a sample for an input that exists and has not ended.
    virtual bool writeSample(MediaSample& sample, int input_index) = 0;
    /// Called once for each input; by `close` for those that have not ended before.
    virtual bool endInput(int /*input_index*/) { return true; }
    /// Called once, after the last `endInput`: writes indexes and mends sizes.
    virtual bool finishOutput() = 0;
    /// Drops what `startOutput` made, also if that failed. `writer()` is still there.
    virtual void releaseOutput() {}

    /// Valid in the hooks.
    StreamWriter& writer() { return *writer_; }
    /// 0 for an input without one.
    double leadIn(int input_index) const;
    /// Whether the input's lead-in is known to the sample (see `Muxer::setLeadIn`).
    bool isLeadInExact(int input_index) const;
    double leadOut(int input_index) const;
    /// None for an input whose presentation lasts as long as its samples.
    std::optional<double> presentedEnd(int input_index) const;
    double presentedStart() const { return presented_start_; }
    /// None for an input whose source doesn't tell where its stream begins.
    std::optional<double> streamStart(int input_index) const;
    /// Empty for an input whose language isn't known.
    std::string_view language(int input_index) const;
    /// The identity for an input whose pictures are shown as they are.
    const kvx::DisplayMatrix& displayMatrix(int input_index) const;
    /// None for an input whose source said nothing of its colours.
    const std::optional<kvx::ColourDescription>& colour(int input_index) const;
    /// Whether the input's next sample is held upstream (see `Muxer::setSampleOnItsWay`).
    bool sampleOnItsWay(int input_index) const { return hasInput(input_index) && on_its_way_[input_index]; }
    /// Whether the input's pictures come with the times of their presentation (see `Muxer::setTimedByPresentation`).
    bool isTimedByPresentation(int input_index) const;
    /// Notes each sample of an input that is presented, not a header, for `presentationOrigin`. One without a time
    /// counts as 0. Fails, saying why, for the first sample of an input that begins before an origin fixed without it.
    bool notePresented(int input_index, const MediaSample& sample);
    /// For a format whose times count from the file's start: the time of the inputs that becomes its 0, wherever their
    /// clock stood. That is the earliest of the inputs' first presented times, so that the streams keep their offsets
    /// to one another. Known once every input has noted one or has ended; 0 where none has. An input that has not
    /// begun while the others' samples span more than `kvx::kLongestWaitForStart`, and whose first sample is not on its
    /// way, is taken to begin later: the origin is then the earliest of those that have begun.
    std::optional<double> presentationOrigin() const;
    /// Fails because the samples of input `waiting` can wait no longer for `awaited` to begin, or for the other inputs
    /// where none is named.
    bool failWaitingTooLong(int waiting, std::optional<int> awaited);

private:
    /// Fails with `Unsupported` and names each input that the format can't carry, or `codec_alone` whose codec it
    /// can't.
    bool carriesEveryInput(bool codec_alone);
    bool settle(bool hook_succeeded);
    bool hasInput(int index) const { return index >= 0 && index < static_cast<int>(ended_.size()); }
    void shutDown();

    StreamInfoList inputs_;
    std::vector<double> lead_ins_;
    std::vector<bool> exact_lead_ins_;
    std::vector<double> lead_outs_;
    std::vector<std::optional<double>> presented_ends_;
    std::vector<std::optional<double>> stream_starts_;
    std::vector<std::string> languages_;
    std::vector<kvx::DisplayMatrix> display_matrices_;
    std::vector<std::optional<kvx::ColourDescription>> colours_;
    std::vector<bool> timed_by_presentation_;
    double presented_start_ = 0;
    int container_type_ = StreamType::Unknown;
    int container_subtype_ = StreamSubType::Unknown;
    std::optional<StreamWriter> writer_;
    std::vector<bool> ended_;
    std::vector<bool> on_its_way_;
    std::vector<std::optional<double>> first_times_;  ///< Of the first sample presented, by input
    std::optional<double> origin_fixed_early_;        ///< Without the inputs that had not begun by then
    ErrorInfoImpl ending_failure_;
};

}  // namespace kovix::codecs
