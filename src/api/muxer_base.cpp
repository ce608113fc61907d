/*
 * Runs the life cycle of an output around the hooks of a container. `open` checks the inputs,
 * sizes the state kept for each and creates the writer; `push` and `endOfInput` pass samples and
 * endings to the hooks; the last ending finishes the output, and `close` ends whatever is still
 * open before it drops the state. Hook outcomes go through `settle`, which puts a failure of the
 * writer first. Descriptions of the inputs are kept apart from that state, in vectors that grow on
 * demand, since they are mostly set before `open`.
 */
#include "api/muxer_base.h"

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "api/stream_text.h"
#include "base/seconds_text.h"
#include "media/core/stream_waits.h"

namespace kovix::codecs {

namespace {

/// Each input's value, by its index; an input that was given none has the value's default.
template <typename Value>
void set_for_input(std::vector<Value>& values, int input_index, std::type_identity_t<Value> value) {
    // Without this check a negative index would turn into a huge size in the cast below. Setting
    // index 2 of an empty vector makes three entries, of which 0 and 1 hold the default.
    if (input_index < 0) return;
    if (values.size() <= static_cast<size_t>(input_index)) values.resize(input_index + 1);
    values[input_index] = std::move(value);
}

template <typename Value>
const Value& of_input(const std::vector<Value>& values, int input_index) {
    // Shared by every input without a value, so that a reference can be returned in either case. A
    // reference to a stored value lasts only until a setter makes the vector grow.
    static const Value none{};
    return input_index >= 0 && static_cast<size_t>(input_index) < values.size() ? values[input_index] : none;
}

}  // namespace

void MuxerBase::setLeadIn(int input_index, double seconds, bool exact) {
    set_for_input(lead_ins_, input_index, std::max(seconds, 0.0));
    // `set_for_input` ignores a negative index by itself, but the lines below index a vector too
    // and need their own check.
    if (input_index < 0) return;
    if (exact_lead_ins_.size() <= static_cast<size_t>(input_index)) exact_lead_ins_.resize(input_index + 1);
    exact_lead_ins_[input_index] = exact;
}

void MuxerBase::setLeadOut(int input_index, double seconds) {
    set_for_input(lead_outs_, input_index, std::max(seconds, 0.0));
}

void MuxerBase::setPresentedEnd(int input_index, double seconds) {
    set_for_input(presented_ends_, input_index, seconds);
}

void MuxerBase::setStreamStart(int input_index, double seconds) {
    // Kept as given, without a lower limit, unlike the lead-in: 0 is a known start here and
    // differs from none.
    set_for_input(stream_starts_, input_index, seconds);
}

std::optional<double> MuxerBase::streamStart(int input_index) const {
    return of_input(stream_starts_, input_index);
}

void MuxerBase::setSampleOnItsWay(int input_index, bool on_its_way) {
    // `hasInput` goes by the size of `ended_`, which is empty unless an output is open, so a call
    // before `open` or after `close` does nothing.
    if (hasInput(input_index)) on_its_way_[input_index] = on_its_way;
}

void MuxerBase::setTimedByPresentation(int input_index) {
    set_for_input(timed_by_presentation_, input_index, true);
}

bool MuxerBase::isTimedByPresentation(int input_index) const {
    // `of_input` won't do here: an element of a constant `std::vector<bool>` comes as a temporary,
    // to which no reference can be returned.
    return input_index >= 0 && static_cast<size_t>(input_index) < timed_by_presentation_.size() &&
           timed_by_presentation_[input_index];
}

void MuxerBase::setLanguage(int input_index, std::string_view code) {
    set_for_input(languages_, input_index, std::string(code));
}

std::string_view MuxerBase::language(int input_index) const {
    // The view points into the stored string and holds until a language is set again.
    return of_input(languages_, input_index);
}

void MuxerBase::setDisplayMatrix(int input_index, const kvx::DisplayMatrix& matrix) {
    set_for_input(display_matrices_, input_index, matrix);
}

const kvx::DisplayMatrix& MuxerBase::displayMatrix(int input_index) const {
    return of_input(display_matrices_, input_index);
}

void MuxerBase::setColour(int input_index, const std::optional<kvx::ColourDescription>& colour) {
    set_for_input(colours_, input_index, colour);
}

const std::optional<kvx::ColourDescription>& MuxerBase::colour(int input_index) const {
    return of_input(colours_, input_index);
}

double MuxerBase::leadIn(int input_index) const {
    return of_input(lead_ins_, input_index);
}

bool MuxerBase::isLeadInExact(int input_index) const {
    return input_index >= 0 && static_cast<size_t>(input_index) < exact_lead_ins_.size() &&
           exact_lead_ins_[input_index];
}

double MuxerBase::leadOut(int input_index) const {
    return of_input(lead_outs_, input_index);
}

std::optional<double> MuxerBase::presentedEnd(int input_index) const {
    return of_input(presented_ends_, input_index);
}

bool MuxerBase::notePresented(int input_index, const MediaSample& sample) {
    if (!hasInput(input_index)) return true;
    // Times before 0 count as 0, so the origin is never negative.
    const double time = std::max(sample.startTime(), 0.0);
    if (!first_times_[input_index]) {
        first_times_[input_index] = time;
        // Only an input's first sample can fail this way. If the origin was fixed at 2 s without
        // this input, a first sample at 1 s would need a negative time in the file, while one at 3
        // s is fine.
        if (origin_fixed_early_ && time < *origin_fixed_early_)
            return fail(CodecError::InvalidStream,
                        "Stream " + std::to_string(input_index) + " begins at " +
                            seconds_text(time, SecondsDigits::kMilliseconds) + ", before the start of the file at " +
                            seconds_text(*origin_fixed_early_, SecondsDigits::kMilliseconds) +
                            ", which was fixed when the other streams had waited " +
                            seconds_text(kvx::kLongestWaitForStart, SecondsDigits::kSignificant) + " for it.");
    }
    // A stream whose first sample a decoder holds begins where that sample is shown, however late it comes.
    bool coming = false;
    for (size_t index = 0; index < ended_.size(); ++index)
        coming = coming || (!first_times_[index] && !ended_[index] && on_its_way_[index]);
    if (!presentationOrigin() && !coming) {
        // Inputs that have not begun count as infinitely late. The current input has its first
        // time by now, so the result is finite.
        const double earliest = *std::ranges::min(first_times_, {}, [](const std::optional<double>& first) {
            return first.value_or(std::numeric_limits<double>::infinity());
        });
        // The time that has passed is measured in the samples, not by a clock. With a first sample
        // at 2 s, the origin becomes 2 s once a sample comes that lies more than the longest wait
        // after it.
        if (time - earliest > kvx::kLongestWaitForStart) origin_fixed_early_ = earliest;
    }
    return true;
}

std::optional<double> MuxerBase::presentationOrigin() const {
    if (origin_fixed_early_) return origin_fixed_early_;
    std::optional<double> origin;
    for (size_t index = 0; index < ended_.size(); ++index) {
        // An input that ended without a sample no longer matters, but one that may still begin
        // leaves the origin open. First times of 2 s and 1.5 s give 1.5 s; 2 s and an ended, empty
        // input give 2 s.
        if (!first_times_[index]) {
            if (!ended_[index]) return std::nullopt;
            continue;
        }
        origin = std::min(origin.value_or(*first_times_[index]), *first_times_[index]);
    }
    return origin.value_or(0);
}

bool MuxerBase::failWaitingTooLong(int waiting, std::optional<int> awaited) {
    const std::string others = awaited ? "stream " + std::to_string(*awaited) : std::string("the other streams");
    return fail(CodecError::InvalidOperation, "Stream " + std::to_string(waiting) + " waited more than " +
                                                  seconds_text(kvx::kLongestWaitForStart, SecondsDigits::kSignificant) +
                                                  " for " + others + ".");
}

bool MuxerBase::open(Stream* stream, const MuxerParams* params, Metadata* metadata) {
    // Ends an output that is still open, and must come before `report`, as `close` resets the
    // error.
    close();
    if (!report(stream ? CodecError::Success : CodecError::InvalidParams) || !carriesEveryInput(false)) return false;

    // The number of inputs is fixed here: `hasInput` goes by this size, so an input added to
    // `inputs()` later is not accepted until the next `open`.
    ended_.assign(static_cast<size_t>(inputs_.count()), false);
    on_its_way_.assign(static_cast<size_t>(inputs_.count()), false);
    presented_ends_.clear();
    first_times_.assign(static_cast<size_t>(inputs_.count()), std::nullopt);
    origin_fixed_early_.reset();
    // The writer has to exist before `startOutput`, which may write a header, and before `settle`,
    // which reads its state.
    writer_.emplace(*stream);
    // Without an input to end, nothing would ever finish the output.
    if (settle(startOutput(params, metadata)) && (hasInput(0) || fail(CodecError::InvalidParams))) return true;
    // Leaves `error()` alone, so the cause of the failure can still be read.
    shutDown();
    return false;
}

void MuxerBase::close() {
    error().reset();
    if (!isOpen()) return;

    // Inputs that have ended already are passed as well: for them `endOfInput` only repeats the
    // stored outcome, so an earlier failure to finish is still in `error()` afterwards.
    for (int index = 0; hasInput(index); ++index) endOfInput(index);
    shutDown();
}

bool MuxerBase::push(MediaSample* sample, int input_index) {
    if (!requireOpen()) return false;
    if (!sample || !hasInput(input_index)) return fail(CodecError::InvalidParams);
    if (ended_[input_index]) return fail(CodecError::InvalidOperation);
    return settle(writeSample(*sample, input_index));
}

bool MuxerBase::endOfInput(int input_index) {
    if (!requireOpen()) return false;
    if (!hasInput(input_index)) return fail(CodecError::InvalidParams);

    // After a failed ending no further hook is called. If input 0 of two fails to end, ending
    // input 1 reports that same failure and the output is not finished.
    if (!ended_[input_index] && !ending_failure_.failed()) {
        ended_[input_index] = true;
        // Stands if a hook throws: the output is then not complete, whatever is called next.
        ending_failure_.setCodecError(CodecError::Failed);
        // The input was marked just above, so this holds for the last one in whatever order they
        // end. Only then, and only if `endInput` succeeded, is the output finished and flushed.
        const bool is_last = std::find(ended_.begin(), ended_.end(), false) == ended_.end();
        const bool ended = settle(endInput(input_index) && (!is_last || (finishOutput() && writer_->flush())));
        ending_failure_ = ended ? ErrorInfoImpl() : error();
    }
    error() = ending_failure_;
    return !error().failed();
}

bool MuxerBase::carriesEveryInput(bool codec_alone) {
    std::string refused;
    for (int index = 0; index < inputs_.count(); ++index) {
        const StreamInfo* input = inputs_.at(index);
        // A null entry is passed over. This loop goes by `inputs_`, not `ended_`, since it also
        // runs before `open`.
        if (!input || (codec_alone ? carriesCodec(*input) : carries(*input))) continue;
        if (!refused.empty()) refused += ", ";
        const std::string cause = refusalOf(*input);
        // Refused inputs are joined into one message, so that a single failure names them all, as
        // in "A (stream 0), B (stream 2: cause)".
        refused += std::string(stream_type_text(input->streamType())) + " (stream " + std::to_string(index) +
                   (cause.empty() ? "" : ": " + cause) + ")";
    }
    return refused.empty() || fail(CodecError::Unsupported, std::string(formatName()) + " can't carry " + refused);
}

bool MuxerBase::settle(bool hook_succeeded) {
    // A file of ours fails by the system's cause, as it does where no multiplexer writes it; a host's stream can only
    // say where it failed.
    if (writer_->systemError() != 0) {
        error().setSystemError(writer_->systemError());
        return false;
    }
    if (writer_->failed()) return fail(writer_->errorOr(CodecError::StreamWrite), writer_->failureHint());
    // A hook that returns false without naming an error gets a general one, so that a failure is
    // never left without a code.
    if (!hook_succeeded && !error().failed()) return fail(CodecError::Failed);
    return hook_succeeded;
}

void MuxerBase::shutDown() {
    // Comes first because the hook may still use `writer()`. Resetting the writer is what makes
    // `isOpen` false.
    releaseOutput();
    writer_.reset();
    ended_.clear();
    first_times_.clear();
    origin_fixed_early_.reset();
    ending_failure_.reset();
}

}  // namespace kovix::codecs
