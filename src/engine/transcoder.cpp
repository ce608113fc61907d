#include "engine/transcoder.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/host_calls.h"
#include "api/media_socket.h"
#include "api/parameter_table.h"
#include "base/seconds_text.h"
#include "engine/failure.h"
#include "engine/graph_builder.h"
#include "engine/library.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// Seconds of media between two progress reports.
constexpr double kProgressInterval = 0.5;

/// Every parameter of the sockets and of their pins is one that the library knows, with a value in its range, and
/// stands where something reads it. A fault names the socket or the pin behind its cause, since several may hold the
/// same parameter.
void check_parameters(const MediaSocketList& sockets, bool are_outputs) {
    const auto check = [](const ParameterList* list, ParameterHome home, const StreamInfo* pin,
                          const std::string& place) {
        std::optional<std::string> fault = list ? find_parameter_fault(*list) : std::nullopt;
        if (!fault && list) fault = find_misplaced_parameter(*list, home, pin);
        if (fault) {
            ErrorInfoImpl error = ErrorInfoImpl::initWithCodecError(CodecError::InvalidParams, *fault);
            error.closeHintWith(place);
            fail(error);
        }
    };
    for (int index = 0; index < sockets.count(); ++index) {
        const MediaSocket* socket = sockets.at(index);
        if (!socket) continue;
        const std::string title = std::string(are_outputs ? "Output #" : "Input #") + std::to_string(index);
        const std::string file = toUtf8(socket->file());
        check(socket->params(), are_outputs ? ParameterHome::kOutputSocket : ParameterHome::kInputSocket, nullptr,
              title + (file.empty() ? "" : " (" + file + ")"));
        for (int pin = 0; socket->pins() && pin < socket->pins()->count(); ++pin) {
            const MediaPin* at = socket->pins()->at(pin);
            if (!at) continue;
            check(at->params(), are_outputs ? ParameterHome::kOutputPin : ParameterHome::kInputPin, at->streamInfo(),
                  title + " pin #" + std::to_string(pin));
        }
    }
}

/// Calls the host's callback. What it throws fails the operation under way, by the call that `call` describes, where
/// it cut through the job's step and failed it as some exception.
template <typename Describe, typename Call>
decltype(auto) call_callback(const Describe& call, const Call& body) {
    try {
        return body();
    } catch (...) {
        fail_with_codec_error(CodecError::Failed, "The host's callback threw at " + call() + ". " + thrown_text());
    }
}

std::string at_time(double seconds) {
    return "at " + seconds_text(seconds, SecondsDigits::kSignificant);
}

/// "#0, #2": the inputs that have neither file nor stream, whose samples only the host's pushes bring.
std::string pushed_inputs(const MediaSocketList& sockets) {
    std::string numbers;
    for (int index = 0; index < sockets.count(); ++index) {
        const MediaSocket* socket = sockets.at(index);
        if (socket && !socket->file() && !socket->stream())
            numbers += (numbers.empty() ? "#" : ", #") + std::to_string(index);
    }
    return numbers;
}

/// Closed, then built; in between it waits if pushed inputs have yet to show their streams.
class AVTranscoder final : public ReferenceImp<Transcoder> {
public:
    ~AVTranscoder() override { close(); }

    MediaSocketList* inputs() const override { return inputs_.get(); }
    MediaSocketList* outputs() const override { return outputs_.get(); }
    error::ErrorInfo* error() const override { return error_.get(); }
    void setAutoConnect(int enabled) override { auto_connect_ = enabled; }
    int autoConnect() const override { return auto_connect_; }
    void setCallback(TranscoderCallback* callback) override;
    TranscoderCallback* callback() const override { return callback_.get(); }

    bool open() override;
    bool push(int input_index, MediaSample* sample) override;
    bool pull(int& output_index, MediaSample* sample) override;
    bool run() override;
    bool flush() override;
    bool endOfInput(int input_index) override;
    void close() override;

private:
    /// Whether a failure of the operation leaves a job that can go on.
    enum class Ending { kGoesOn, kEndsTheJob };

    /// Runs a public operation, through which the host may let go of the transcoder from a callback or from another
    /// thread: it stays alive until the operation returns. `close` is not one, since the destructor calls it. A job
    /// that has failed can't be taken on, and the files that it created, which nothing plays in full, go before the
    /// host hears of the failure.
    ///
    /// A callback comes in the middle of an operation, whose step it can't take part in: an operation that it calls
    /// is refused, and the refusal, which the host has heard of, is not the outcome of the one under way. It may
    /// close the job, which every operation looks for after a callback: the operation then ends as the close ended
    /// the job, where it would have failed because the job was no longer open.
    template <typename Body>
    bool operate(const char* name, Body&& body, Ending ending = Ending::kGoesOn) {
        if (operation_under_way_) return refuseFromCallback(name);
        const Ref<Transcoder> alive(this);
        operation_under_way_ = name;
        refused_from_callback_ = false;
        has_given_all_ = false;
        bool succeeded = run_operation(*error_, [&] {
            body();
            if (refused_from_callback_ && error_->hint() == refusal_from_callback_) error_->reset();
        });
        succeeded = fail_by_host_stream_that_threw(*error_, *inputs_, outputs_.get()) && succeeded;
        operation_under_way_ = nullptr;
        if (closed_from_callback_) {
            error_->copyFrom(&*closed_from_callback_);
            closed_from_callback_.reset();
            return !error_->failed();
        }
        if (!succeeded && ending == Ending::kEndsTheJob && graph_ && lastOperationFailedTheJob())
            graph_->discardOutputs();
        return succeeded;
    }
    bool refuseFromCallback(const char* name);

    bool isWaiting() const { return !pending_inputs_.empty(); }
    Graph& builtGraph() const;
    void buildGraph(InputsBySocket open_inputs);
    void checkInputIndex(int input_index) const;
    Input& pendingInput(int input_index);
    void pushToPendingInput(int input_index, MediaSample* sample);
    void detectStreams(int input_index);
    void endPendingInputs();
    void failIfAPendingInputEndedWithoutStreams() const;
    std::string undetectedInputs() const;
    void runTranscoderLoop();
    void reportProgress();
    bool lastOperationFailedTheJob() const;
    void closeJob();

    const Ref<SocketList> inputs_ = make_ref<SocketList>();
    const Ref<SocketList> outputs_ = make_ref<SocketList>();
    const Ref<ErrorInfoImpl> error_ = make_ref<ErrorInfoImpl>();
    Ref<TranscoderCallback> callback_;
    int auto_connect_ = 1;

    InputsBySocket pending_inputs_;
    InputsBySocket probed_inputs_;  ///< Opened by the probes, for the graph that is built once no input waits
    std::unique_ptr<Graph> graph_;
    double last_progress_time_ = kNoTime;
    double latest_time_told_ = kNoTime;  ///< To `onProgress` or `onContinue`
    bool stop_requested_ = false;
    bool has_run_to_the_end_ = false;
    bool has_given_all_ = false;  ///< The last call was a pull that found the job at its end.
    const char* operation_under_way_ = nullptr;
    bool refused_from_callback_ = false;
    std::u16string refusal_from_callback_;
    /// The outcome of a close that a callback called.
    std::optional<ErrorInfoImpl> closed_from_callback_;
};

bool AVTranscoder::refuseFromCallback(const char* name) {
    refused_from_callback_ = true;
    error_->setCodecError(CodecError::InvalidOperation);
    error_->setHintUtf8(std::string(name) + "() was called from a callback of the job's " + operation_under_way_ +
                        "(), in the middle of it: a callback may close the job, or stop it through onContinue.");
    refusal_from_callback_ = error_->hint();
    return false;
}

void AVTranscoder::setCallback(TranscoderCallback* callback) {
    if (callback != callback_.get()) callback_.reset(callback);
}

Graph& AVTranscoder::builtGraph() const {
    if (isWaiting()) {
        fail_with_codec_error(CodecError::InvalidOperation,
                              "The job waits for the streams of pushed input " + undetectedInputs() + ".");
    }
    if (!graph_) fail_with_codec_error(CodecError::InvalidOperation, "The job is not open.");
    return *graph_;
}

bool AVTranscoder::open() {
    return operate("open", [&] {
        if (!is_library_initialized()) return error_->setLibraryError(LibraryError::NotInitialized);
        if (graph_ || isWaiting()) fail_with_codec_error(CodecError::InvalidOperation, "The job is open already.");
        if (inputs_->count() == 0) fail_with_transcoder_error(TranscoderError::NoChain, "The job has no input.");
        trust_host_streams_again(*inputs_);
        trust_host_streams_again(*outputs_);
        check_parameters(*inputs_, false);
        check_parameters(*outputs_, true);

        probed_inputs_.clear();
        pending_inputs_ = prepare_input_sockets(*inputs_, *outputs_, probed_inputs_);
        if (!isWaiting()) buildGraph({});
    });
}

void AVTranscoder::buildGraph(InputsBySocket open_inputs) {
    open_inputs.merge(std::exchange(probed_inputs_, {}));
    graph_ = buildTranscoderGraph(*inputs_, *outputs_, auto_connect_ != 0, std::move(open_inputs));
    last_progress_time_ = kNoTime;
    latest_time_told_ = kNoTime;
    stop_requested_ = false;
    has_run_to_the_end_ = false;
}

bool AVTranscoder::push(int input_index, MediaSample* sample) {
    return operate("push", [&] {
        checkInputIndex(input_index);
        if (isWaiting()) {
            pushToPendingInput(input_index, sample);
            if (isWaiting()) return;
        }
        const auto remaining = [&] { return sample && sample->buffer() ? sample->buffer()->dataSize() : 0; };
        const int offered = remaining();
        bool pushed = builtGraph().push(input_index, sample);
        // A picture that a change of rate repeats for long is shown in steps, between which the host hears of the
        // time shown and may stop the job, as while it runs.
        bool resumed = false;
        while (pushed && sample && builtGraph().pushEndedAtRepeat(input_index)) {
            reportProgress();
            pushed = builtGraph().resumePush(input_index, *sample);
            resumed = true;
        }
        if (!pushed && !(resumed && remaining() < offered)) error_->setTranscoderError(TranscoderError::InputFull);
    });
}

void AVTranscoder::checkInputIndex(int input_index) const {
    if (input_index < 0 || input_index >= inputs_->count()) {
        fail_with_codec_error(CodecError::InvalidParams, "There is no input #" + std::to_string(input_index) +
                                                             ": the job has " + std::to_string(inputs_->count()) + ".");
    }
}

Input& AVTranscoder::pendingInput(int input_index) {
    const auto entry = pending_inputs_.find(input_index);
    if (entry == pending_inputs_.end() || !inputs_->at(input_index)) {
        fail_with_codec_error(CodecError::InvalidParams,
                              "Input #" + std::to_string(input_index) + " is not one that waits for pushed bytes.");
    }
    return *entry->second;
}

std::string no_streams_found(int input_index, const Input& input) {
    return input.noStreamsFound(" to input #" + std::to_string(input_index));
}

// Pulling can't make room while the graph waits for another input, and an input that has no streams to detect, or has
// shown them, waits with it.
void AVTranscoder::pushToPendingInput(int input_index, MediaSample* sample) {
    const auto wait = [&] {
        fail_with_transcoder_error(TranscoderError::InputFull, "Input #" + std::to_string(input_index) +
                                                                   " waits for the streams of input " +
                                                                   undetectedInputs() + ": push to that.");
    };
    if (!pending_inputs_.contains(input_index)) wait();
    Input& input = pendingInput(input_index);
    const auto none_found = [&] { return no_streams_found(input_index, input); };
    const bool taken = finding_pushed_streams(none_found, [&] {
        if (!sample) input.endPushedBytes();
        return !sample || input.pushBytes(*sample);
    });
    if (!taken && input.holdsPushedUnit()) wait();
    detectStreams(input_index);
}

// An input's streams are known with its first unit, which waits there for the graph.
void AVTranscoder::detectStreams(int input_index) {
    Input& input = pendingInput(input_index);
    if (input.holdsPushedUnit()) return;
    const auto none_found = [&] { return no_streams_found(input_index, input); };
    const ReadResult result = finding_pushed_streams(none_found, [&] { return input.fetchPushedUnit(); });
    if (result == ReadResult::kEnded) fail_with_codec_error(CodecError::InvalidStream, none_found());
    if (result != ReadResult::kSample) return;

    describe_pushed_input(*inputs_->at(input_index), input);
    // The host may have closed the job from the callback, and then nothing waits to be built. A callback that throws
    // fails the push, but the streams are known all the same, and the job goes on from them.
    const auto build_once_all_are_known = [&] {
        if (isWaiting() &&
            std::ranges::all_of(pending_inputs_, [](const auto& entry) { return entry.second->holdsPushedUnit(); })) {
            buildGraph(std::exchange(pending_inputs_, {}));
        }
    };
    try {
        if (callback_) {
            call_callback([&] { return "onInputDetected(" + std::to_string(input_index) + ")"; },
                          [&] { callback_->onInputDetected(input_index); });
        }
    } catch (...) {
        build_once_all_are_known();
        throw;
    }
    build_once_all_are_known();
}

bool AVTranscoder::pull(int& output_index, MediaSample* sample) {
    return operate("pull", [&] {
        if (isWaiting()) {
            failIfAPendingInputEndedWithoutStreams();
            error_->setTranscoderError(TranscoderError::InputNeeded);
            return error_->setHintUtf8("The streams of input " + undetectedInputs() + " are not known yet.");
        }
        Graph& graph = builtGraph();
        if (!sample) fail_with_codec_error(CodecError::NullPointer, "pull() was given no sample to fill.");

        while (!graph.findPendingOutput()) {
            if (graph.hasFinished()) {
                has_given_all_ = true;
                return error_->setCodecError(CodecError::EndOfStream);
            }
            if (graph.advance() == Step::kInputNeeded) return error_->setTranscoderError(TranscoderError::InputNeeded);
        }
        OutputBlock& pending = *graph.findPendingOutput();
        output_index = pending.output().socketIndex();
        pending.handOver(*sample);
    });
}

bool AVTranscoder::run() {
    return operate(
        "run",
        [&] {
            runTranscoderLoop();
            // A close from a callback that finished the outputs ends the run as a success.
            if (callback_ && !(closed_from_callback_ && closed_from_callback_->failed())) {
                call_callback([] { return "onStatus(" + std::to_string(TranscoderStatus::Completed) + ")"; },
                              [&] { callback_->onStatus(TranscoderStatus::Completed); });
            }
        },
        Ending::kEndsTheJob);
}

bool AVTranscoder::flush() {
    return operate(
        "flush",
        [&] {
            endPendingInputs();
            builtGraph().endAllInputs();
            runTranscoderLoop();
        },
        Ending::kEndsTheJob);
}

bool AVTranscoder::endOfInput(int input_index) {
    return operate("endOfInput", [&] {
        checkInputIndex(input_index);
        if (isWaiting()) pushToPendingInput(input_index, nullptr);
        if (!isWaiting()) builtGraph().endInput(input_index);
    });
}

// The graph is asked for anew after every callback, from which a host may have closed the transcoder.
void AVTranscoder::runTranscoderLoop() {
    if (graph_ && has_run_to_the_end_) fail_with_codec_error(CodecError::EndOfStream, "The job has run to its end.");
    while (!builtGraph().hasFinished()) {
        const Step result = graph_->advance();
        if (result == Step::kInputNeeded) {
            fail_with_transcoder_error(TranscoderError::InputNeeded,
                                       "Input " + pushed_inputs(*inputs_) +
                                           " takes what the host pushes, which run() can't wait for: push the "
                                           "samples, then flush.");
        }
        if (result == Step::kOutputFull) {
            fail_with_codec_error(CodecError::BuffersFull, "No file or stream is set on output #" +
                                                               std::to_string(graph_->blockedOutput()) +
                                                               ", whose samples wait for the host to pull them.");
        }
        if (!graph_->hasFinished()) reportProgress();
        if (closed_from_callback_) return;
    }
    has_run_to_the_end_ = true;
}

// The time told only rises, and stays within the total where that is known: the last frame of sound read may start
// behind the end of the presentation, as the frame of AAC that its lead-in has moved on.
void AVTranscoder::reportProgress() {
    const Ref<TranscoderCallback> callback = callback_;
    const double total = graph_->totalDuration();
    double time = std::max(graph_->currentTime(), latest_time_told_);
    if (total > 0) time = std::min(time, total);
    if (!callback || time < 0) return;
    latest_time_told_ = time;

    if (time - last_progress_time_ >= kProgressInterval) {
        last_progress_time_ = time;
        const auto call = [&] {
            return "onProgress() " + at_time(time) +
                   (total > 0 ? " of " + seconds_text(total, SecondsDigits::kSignificant) : "");
        };
        call_callback(call, [&] { callback->onProgress(time, total); });
        if (closed_from_callback_) return;
    }
    if (!stop_requested_ &&
        !call_callback([&] { return "onContinue() " + at_time(time); }, [&] { return callback->onContinue(time); })) {
        stop_requested_ = true;
        builtGraph().stop();
    }
}

bool AVTranscoder::lastOperationFailedTheJob() const {
    return error_->failed() && !error_->isCodecError(CodecError::EndOfStream) &&
           !error_->isTranscoderError(TranscoderError::InputFull) &&
           !error_->isTranscoderError(TranscoderError::InputNeeded);
}

// Each ended input either shows its streams or fails, so the graph is built at the latest after the last.
void AVTranscoder::endPendingInputs() {
    std::vector<int> indices;
    for (const auto& entry : pending_inputs_) indices.push_back(entry.first);
    for (const int index : indices) {
        if (isWaiting()) pushToPendingInput(index, nullptr);
    }
}

// Pushing more can't help an input that has ended, and its streams were not found by then.
void AVTranscoder::failIfAPendingInputEndedWithoutStreams() const {
    for (const auto& [index, input] : pending_inputs_) {
        if (input->hasPushedBytesEnded() && !input->holdsPushedUnit()) {
            fail_with_codec_error(CodecError::InvalidStream, no_streams_found(index, *input));
        }
    }
}

std::string AVTranscoder::undetectedInputs() const {
    std::string numbers;
    for (const auto& [index, input] : pending_inputs_) {
        if (!input->holdsPushedUnit()) numbers += (numbers.empty() ? "#" : ", #") + std::to_string(index);
    }
    return numbers;
}

// Called from a callback, the close takes the place of the operation under way, whose own outcome is not yet known: a
// refusal of another call from the callback is not the job's failure.
void AVTranscoder::close() {
    if (!operation_under_way_) return closeJob();
    if (refused_from_callback_ && error_->hint() == refusal_from_callback_) error_->reset();
    closeJob();
    closed_from_callback_.emplace(*error_);
}

void AVTranscoder::closeJob() {
    if (isWaiting() && !lastOperationFailedTheJob()) {
        const std::string undetected = undetectedInputs();
        const std::string hint =
            undetected.empty()
                ? "Nothing was written: the transcoder was closed once the streams of its pushed inputs were known, "
                  "before any of them was read."
                : "Nothing was written: the streams of pushed input " + undetected +
                      " were not detected before the transcoder was closed.";
        run_operation(*error_, [&] { fail_with_codec_error(CodecError::InvalidStream, hint); });
    }
    pending_inputs_.clear();
    probed_inputs_.clear();
    const std::unique_ptr<Graph> graph = std::move(graph_);
    if (!graph) return;

    // What stopped a job says more than the failure to finish its outputs that may follow from it. A job whose inputs
    // the host has all ended is first taken to its end, so that what the codecs hold is written, and a stream that got
    // no sample fails it, as it does a job closed before its end.
    ErrorInfoImpl outcome, finishing;
    const bool failed = lastOperationFailedTheJob();
    if (!failed) run_operation(outcome, [&] { graph->completeEndedInputs(); });
    // A wait that the host has heard of says more than a stream that got nothing for it.
    if (!outcome.failed() && !error_->failed() && !graph->hasFinished())
        run_operation(outcome, [&] { graph->requireSamples(); });
    if (!run_operation(finishing, [&] { graph->finishOutputs(); }) && !outcome.failed()) outcome.copyFrom(&finishing);
    if (failed || outcome.failed()) graph->discardOutputs();
    if (outcome.failed() && !failed) {
        error_->copyFrom(&outcome);
    } else if (has_given_all_) {
        // The job's "End of stream" told the host that it had given all it had: it has ended without failure.
        error_->reset();
    }
}

}  // namespace

Ref<Transcoder> create_transcoder() {
    return make_ref<AVTranscoder>();
}

}  // namespace kovix::corvana
