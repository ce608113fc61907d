#include "engine/graph.h"

#include <algorithm>
#include <exception>
#include <string>
#include <tuple>
#include <utility>

#include "api/media_sample.h"
#include "engine/descriptions.h"
#include "engine/failure.h"
#include "engine/start_alignment.h"
#include "media/core/stream_waits.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// A demultiplexer may answer a few times that it has nothing yet, but one that never has must not hang the job.
constexpr int kMaxIdleRounds = 1 << 16;

/// Why a sample pushed to an input is refused once the input has ended.
std::string ended_input(int input_index, bool stopped_by_host) {
    return "Input #" + std::to_string(input_index) +
           " has ended: " + (stopped_by_host ? "the host stopped the job." : "endOfInput() was called for it.");
}

void end_input_of(Chain& chain) {
    Input& input = chain.input.input();
    if (input.isPushed() && input.demuxer()) {
        input.endPushedBytes();
    } else {
        chain.input.end();
    }
}

/// Whether nothing more is to come to a chain's input.
bool has_ended(const Chain& chain) {
    const Input& input = chain.input.input();
    return chain.input.hasEnded() || (input.isPushed() && input.demuxer() && input.hasPushedBytesEnded());
}

/// Whether a step would take nothing new from a file or stream.
bool moves_without_reading(const Chain& chain) {
    return chain.input.input().isPushed() || chain.input.hasEnded() || chain.holdsWaitingSample();
}

/// Whether a chain that goes on ended its last step or push at a repeat.
bool repeats(const std::vector<Chain*>& chains) {
    return std::ranges::any_of(chains, [](const Chain* chain) { return !chain->hasFinished() && chain->repeats(); });
}

/// A block behind a decoder is set up for the sound that the input's coded stream describes. Where no frame of the
/// stream was found, that describes no rate, and the job fails by the stream, not by the encoder or converter that
/// can't take 0 Hz. A decoder itself learns the format from its first frame, and may be given none.
void require_told_sound(const Chain& chain, const Filter& block) {
    const AudioStreamInfo* told = as_audio(&chain.input.info());
    const AudioStreamInfo* taken = as_audio(&block.inputInfo());
    if (block.kind() == BlockKind::kDecoder || !chain.decodes() || !told || !taken) return;
    if (told->sampleRate() > 0 || taken->sampleRate() > 0) return;
    const Input& input = chain.input.input();
    const std::string title = stream_title("Input", input.socketIndex(), chain.input.streamIndex(), *told);
    const std::string not_begun = input.notBegunOf(chain.input.streamIndex());
    fail_with_codec_error(CodecError::InvalidStream,
                          not_begun.empty()
                              ? title + " tells no sample rate: none of its frames was found."
                              : title + " " + not_begun + ": its sample rate isn't known when the job opens.");
}

/// Nothing here turns pictures, so coded anew they are shown as the input's are, as well as copied; where they are
/// resized, the turn stays and the move goes with the picture's size.
kvx::DisplayMatrix display_matrix_at_output(const Chain& chain) {
    const kvx::DisplayMatrix& matrix = chain.input.displayMatrix();
    const VideoStreamInfo* from = as_video(&chain.input.info());
    const VideoStreamInfo* to = as_video(&chain.output.info());
    if (!from || !to || std::min({from->frameWidth(), from->frameHeight(), to->frameWidth(), to->frameHeight()}) <= 0)
        return matrix;
    return matrix.resized(from->frameWidth(), from->frameHeight(), to->frameWidth(), to->frameHeight());
}

/// A copy states the colours that its source's container states, where its own headers may not; pictures coded anew,
/// those that their encoder was given, which the conversions on the way have settled.
std::optional<kvx::ColourDescription> colour_at_output(const Chain& chain) {
    if (!chain.encodes()) return chain.input.colour();
    for (const Filter& filter : chain.filters) {
        const VideoStreamInfo* coded = as_video(&filter.inputInfo());
        if (filter.kind() == BlockKind::kEncoder && coded) return colour_description(*coded);
    }
    return std::nullopt;
}

/// What `time_read` subtracts from the times of a chain's input: where its stream starts, where no seek has set it.
double read_origin(const Chain& chain) {
    const Input& input = chain.input.input();
    return input.seekTime() > 0 ? 0 : input.startInJob();
}

/// How far a chain's input has been read, in the times that count from the input's start or its seek time.
double time_read(const Chain& chain) {
    return chain.input.time() - read_origin(chain);
}

/// Where the samples that a chain has read end as they are presented, in the times of `time_read`: sound, whose lead-in
/// is decoded before the first that is presented, counts from the same start as the pictures beside it.
std::optional<double> presented_end_of_read(const Chain& chain) {
    const std::optional<double> end = chain.input.endOfRead();
    if (!end) return std::nullopt;
    return *end - read_origin(chain) - chain.input.leadIn();
}

bool reads_pictures(const Chain& chain) {
    return as_video(&chain.input.info()) != nullptr;
}

/// How long the longest of the streams of `input` that are read lasts from its seek time.
double remaining_duration(const std::vector<Chain>& chains, const Input& input) {
    double duration = 0;
    for (const Chain& chain : chains) {
        if (&chain.input.input() == &input) duration = std::max(duration, chain.input.info().duration());
    }
    return duration - input.seekTime();
}

/// How long the pictures of `input` last from its seek time, read or not: the sound beside them may pause until then.
/// 0 where it has none.
double pictures_duration(const Input& input) {
    const SplitterInfo* container = input.demuxer() ? input.demuxer()->splitterInfo() : nullptr;
    if (!container) return 0;
    double duration = 0;
    for (const SplitterStreamInfo& stream : container->streams) {
        if (as_video(stream.streamInfo.get())) duration = std::max(duration, stream.streamInfo->duration());
    }
    return std::max(duration - input.seekTime(), 0.0);
}

}  // namespace

Graph::Graph(std::vector<Chain> chains) : chains_(std::move(chains)) {
    const auto open_blocks = [](Chain& chain, bool encoders) {
        for (Filter& filter : chain.filters) {
            if (filter.kind() == BlockKind::kBitstreamFilter || (filter.kind() == BlockKind::kEncoder) != encoders)
                continue;
            require_told_sound(chain, filter);
            filter.open();
            if (filter.kind() != BlockKind::kDecoder) continue;
            // A seek time counts in what is presented, as the output does, which leaves nothing of the lead-in to keep.
            if (!chain.keepsNotedLeadIn()) filter.skipLeadIn(chain.input.leadIn(), chain.input.input().seekTime() <= 0);
            if (&filter == &chain.filters.front() && chain.takesLeadToldByStream())
                filter.takeLeadToldByStream(chain.keepsLeadInOfNote());
        }
    };
    for (Chain& chain : chains_) open_blocks(chain, false);
    // A seek is settled on the streams that are read: a transport stream's programme counts by its own clock.
    for (Chain& chain : chains_) chain.input.input().disableUnusedStreams();
    // The encoders open once the seeks have landed: a seek beyond the end of its input fails the job before an encoder
    // codes the trial pictures by which it measures its least rate, seconds of them at the largest sizes.
    alignStartPositions(chains_, [&] {
        for (Chain& chain : chains_) {
            open_blocks(chain, true);
            chain.output.registerWithOutput(
                chain.leadInAtOutput(), chain.input.language(), display_matrix_at_output(chain),
                colour_at_output(chain), chain.encodes() || (!chain.decodes() && chain.input.input().seekTime() <= 0),
                !chain.decodes() && chain.input.input().containerType() != chain.output.output().containerType(),
                chain.encodes());
            // A container that stamps each picture with its time says when a copy shows it.
            if (!chain.decodes() && chain.input.input().demuxer() &&
                !chain.input.input().timesPicturesByDecoding(chain.input.streamIndex())) {
                chain.output.setTimedByPresentation();
            }
            active_.push_back(&chain);
            total_duration_ = std::max(total_duration_, chain.input.info().duration() - chain.input.input().seekTime());
        }
    });
    // A decoder drops what follows the presented end, and, read from the stream's start, what precedes the presented
    // start; both count in the times that its input gives from the start that a seek has set. The converters behind
    // it drop what follows that end as well, in the times of its output, so that none draws out its last frame.
    // A picture on screen at a seek time behind the end of the pictures lasts until the input's end.
    for (Chain& chain : chains_) {
        const bool video = as_video(&chain.input.info()) != nullptr;
        const double input_end = remaining_duration(chains_, chain.input.input());
        if (video) chain.input.endInputAt(input_end);
        // Sound that pauses while the input's pictures go on is silent through the pause. Without pictures, the sound's
        // own times tell of nothing that goes on, and a few bytes of them could make hours of silence.
        const double pictures_end = pictures_duration(chain.input.input());
        if (!video && pictures_end > 0) chain.input.fillPausesUntil(pictures_end);
        const std::optional<double> start = chain.input.presentedStart(), end = chain.input.presentedEnd();
        // A decoder, or the output of a copy, counts the frames of a stream that a seek enters from its start.
        const std::optional<double> stream_start = chain.input.streamStart();
        if (stream_start && chain.filters.empty()) chain.output.setStreamStart(*stream_start);
        for (Filter& filter : chain.filters) {
            if (filter.kind() != BlockKind::kDecoder) continue;
            if (stream_start && &filter == &chain.filters.front()) filter.startStreamAt(*stream_start);
            if (start) filter.startPresentationAt(*start);
            if (video) filter.endInputAt(input_end);
            if (!video && pictures_end > 0) filter.fillPausesUntil(pictures_end);
        }
        if (end) chain.endPresentationAt(*end);
    }
    for (Chain& chain : chains_) chain.output.open();
    // An output that can't carry a codec says so, where a copy's framing for it would only say that it can't frame it.
    for (Chain& chain : chains_) {
        for (Filter& filter : chain.filters) {
            if (filter.kind() == BlockKind::kBitstreamFilter) filter.open();
        }
    }
    for (Chain& chain : chains_) chain.sendHeaders();
    for (Chain& chain : chains_) chain.output.output().keepFile();
}

Step Graph::advance() {
    // Each input is read by when its next sample is needed, which for coded pictures is their decoding time: a
    // picture that bounds B pictures is read ahead of them, and shown after them, seconds later where pictures are
    // seconds apart. By its presentation time, the sound beside it would be read that far ahead before the B pictures,
    // and the picture shown first with them, reach the decoder.
    // Chains at the same time go in the order in which they were built, which is the order of their addresses.
    // A chain that repeats a picture after its input has ended is as far as the repeats have come.
    const auto time_of = [&](const Chain* chain) {
        const double read = chain->input.decodingTime();
        if (chain->repeats() && chain->input.hasEnded()) return std::max(read, chain->output.time());
        // The silence of a pause in decoded sound goes out beside the pictures of the pause, read long before the
        // sound behind it.
        if (chain->fillsPause()) return std::min(read, chain->output.time());
        // A decoder's threads give pictures out as each is finished, sooner in one run and later in the next: were a
        // chain that decodes them to go by its output, the order of reading would change from run to run, and with it
        // the times that the host is told and where its stop ends the outputs. Such a chain goes by what it has read.
        if (chain->decodes() && as_video(&chain->input.info())) return read;
        // Where the container tells no decoding time, as AVI times pictures in decoding order by its rate alone, a
        // block that holds pictures back for reordering may give nothing out until its input is seconds further on.
        // Any other chain goes on by how far its output has come, from where its input began until it gives something
        // out, but reads no further ahead of the others than a multiplexer waits for a stream to begin.
        const double shown =
            chain->output.firstTime() ? chain->output.time() : chain->input.firstDecodingTime().value_or(read);
        return std::max(std::min(read, shown), read - kvx::kLongestWaitForStart);
    };
    // After a stop the pictures are read first, so that the other streams know where the last of them ends.
    std::ranges::sort(active_, {}, [&](const Chain* chain) {
        return std::tuple(!readsPicturesToTheStop(*chain), time_of(chain), chain);
    });

    for (int round = 0; round < kMaxIdleRounds; ++round) {
        bool input_needed = false;
        for (Chain* chain : active_) {
            // A file must not run ahead of what the host pushes, or a multiplexer would have to queue all of it.
            if (input_needed && !moves_without_reading(*chain)) continue;
            const Step result = step(*chain);
            if (result == Step::kAdvanced || result == Step::kOutputFull) return result;
            input_needed |= result == Step::kInputNeeded;
        }
        if (input_needed) return Step::kInputNeeded;
    }
    fail_with_codec_error(CodecError::NoOutput, "No input delivers samples, yet none has ended.");
}

Step Graph::step(Chain& chain) {
    return note(chain, chain.step());
}

Step Graph::note(Chain& chain, Step result) {
    if (const std::optional<double> first = chain.output.firstTime())
        shown_origin_ = std::min(shown_origin_.value_or(*first), *first);
    // A picture that a rate change repeats is shown for time that reading may have passed long before.
    if (chain.convertsFrameRate()) {
        latest_output_time_ = std::max(latest_output_time_, chain.output.time() - chain.input.toldFrom());
    } else {
        latest_time_ = std::max(latest_time_, time_read(chain));
    }
    // A chain may read ahead of the others as far as a multiplexer waits for a stream to begin, while its output lags
    // behind an encoder's pictures, but the next sample of a sparse stream may lie minutes ahead: the host isn't told
    // of that time, which a stop would have every other stream read on to.
    told_time_ = latest_time_;
    for (const Chain* other : active_) {
        if (!other->hasFinished() && !other->input.hasEnded() && !other->input.input().isPushed())
            told_time_ = std::min(told_time_, time_read(*other) + kvx::kLongestWaitForStart);
    }
    // A stream that has stopped while the others go on, as a pushed one may, is not stepped, but is read past.
    for (Chain* other : active_) {
        if (other->hasFinished()) continue;
        // The pictures that a decoder holds come out as the next ones go in; once its stream has been read past for a
        // pause, they come out only when it goes on or ends.
        const bool to_come = other->holdsPictures() && latest_time_ - time_read(*other) <= kvx::kLongestPause;
        other->output.noteSampleOnItsWay(to_come);
    }
    if (stopped_) followTheStop(chain);
    if (result == Step::kOutputFull) blocked_output_ = chain.output.output().socketIndex();
    if (chain.hasFinished()) std::erase(active_, &chain);
    return result;
}

std::vector<Chain*> Graph::chainsOf(int input_index) {
    std::vector<Chain*> found;
    for (Chain& chain : chains_) {
        if (chain.input.input().socketIndex() == input_index) found.push_back(&chain);
    }
    if (found.empty()) {
        const std::string input = "Input #" + std::to_string(input_index);
        fail_with_codec_error(CodecError::InvalidParams,
                              input + " feeds no output: no output pin is paired with its pins.");
    }
    return found;
}

bool Graph::push(int input_index, MediaSample* sample) {
    const std::vector<Chain*> chains = chainsOf(input_index);
    const Input& input = chains.front()->input.input();
    if (!input.isPushed()) fail_with_codec_error(CodecError::InvalidOperation, "The input has a file or a stream.");
    if (input.demuxer()) return pushBytes(input_index, sample);
    if (sample) return pushSample(*chains.front(), *sample);

    endInput(input_index);
    return std::ranges::all_of(chains, [this](Chain* chain) {
        return chain->hasFinished() || (!chain->holdsWaitingSample() && step(*chain) == Step::kAdvanced);
    });
}

bool Graph::pushEndedAtRepeat(int input_index) {
    return repeats(chainsOf(input_index));
}

bool Graph::resumePush(int input_index, MediaSample& sample) {
    const std::vector<Chain*> chains = chainsOf(input_index);
    for (Chain* chain : chains) {
        if (chain->repeats() && chain->holdsWaitingSample()) return step(*chain) == Step::kAdvanced;
    }
    // Nothing waits in the chains: the repeat is over, or it is toward the host's sample, which the rest of the push
    // brings again.
    for (Chain* chain : chains) chain->forgetRepeat();
    return has_ended(*chains.front()) || push(input_index, &sample);
}

bool Graph::pushSample(Chain& chain, MediaSample& sample) {
    if (chain.input.hasEnded()) {
        fail_with_codec_error(CodecError::InvalidOperation, ended_input(chain.input.input().socketIndex(), stopped_));
    }
    if (chain.holdsWaitingSample()) return false;
    const size_t offered = bytes_of(&sample).size();
    if (offered == 0) return true;
    return note(chain, chain.push(sample)) == Step::kAdvanced || bytes_of(&sample).size() < offered;
}

// The demultiplexer makes room as its samples are taken, so only a sample that waits for the host stops a push.
bool Graph::pushBytes(int input_index, MediaSample* sample) {
    const std::vector<Chain*> chains = chainsOf(input_index);
    if (!sample) endInput(input_index);
    if (findPendingOutput()) return false;

    if (sample && stopped_ && has_data(sample))
        fail_with_codec_error(CodecError::InvalidOperation, ended_input(input_index, true));

    const auto advances = [this](Chain* chain) { return !chain->hasFinished() && step(*chain) == Step::kAdvanced; };
    const auto move_on = [&] {
        bool moved = false;
        while (!findPendingOutput() && !repeats(chains) && std::ranges::any_of(chains, advances)) moved = true;
        return moved;
    };
    while (sample && !chains.front()->input.input().pushBytes(*sample)) {
        if (!move_on() || findPendingOutput()) return false;
        if (repeats(chains)) return true;
    }
    move_on();
    return true;
}

OutputBlock* Graph::findPendingOutput() {
    for (Chain& chain : chains_) {
        if (chain.output.holdsSample()) return &chain.output;
    }
    return nullptr;
}

void Graph::endInput(int input_index) {
    for (Chain* chain : chainsOf(input_index)) end_input_of(*chain);
}

void Graph::endAllInputs() {
    for (Chain* chain : active_) end_input_of(*chain);
}

void Graph::stop() {
    stopped_ = true;
    // A chain that repeats a picture may lag the others, whose time the host has seen: its output still reaches it.
    for (Chain& chain : chains_) chain.stopEarly(currentTime(), shown_origin_);
    // The host has seen the time that the stream read furthest has reached. Pictures are read on to it, and the
    // other streams on to where what has been read of them all ends, the last picture or the stream read furthest:
    // a player ends picture and sound together.
    stop_told_ = currentTime();
    stop_end_ = stop_told_;
    for (const Chain* chain : active_) extendTheStopEnd(*chain);
    for (Chain* chain : active_) {
        if (chain->input.input().isPushed()) {
            end_input_of(*chain);
        } else {
            chain->input.endOnceShownInFull(reads_pictures(*chain) ? stop_told_ + read_origin(*chain)
                                                                   : stopEndIn(*chain));
        }
    }
}

void Graph::extendTheStopEnd(const Chain& chain) {
    // A sparse stream whose next sample lies far ahead has not been read to the time told, and a picture that lasts
    // long is shown past the stop only as long as a repeat of it is. Pictures read on past the time told until the
    // decoder shows one are all shown, and the sound goes on beside them. So are those that a change of frame rate
    // has read: the time told follows its output, which its reading runs ahead of by the pictures that the decoder
    // holds for reordering.
    const bool reads_on_for_a_picture = reads_pictures(chain) && chain.input.readsOnForAFirstSample();
    if (time_read(chain) > stop_told_ + kTimeTolerance && !reads_on_for_a_picture && !chain.convertsFrameRate()) return;
    if (const std::optional<double> end = presented_end_of_read(chain))
        stop_end_ = std::clamp(*end, stop_end_, stop_told_ + kRepeatsAfterAStop);
}

double Graph::stopEndIn(const Chain& chain) const {
    return stop_end_ + read_origin(chain) + chain.input.leadIn();
}

bool Graph::readsPicturesToTheStop(const Chain& chain) const {
    return stopped_ && reads_pictures(chain) && !chain.input.hasEnded() && !chain.input.input().isPushed();
}

void Graph::followTheStop(const Chain& chain) {
    const auto reads_on = [](const Chain* other) {
        return !reads_pictures(*other) && !other->input.input().isPushed();
    };
    if (cuts_sound_) return;
    if (reads_pictures(chain)) {
        extendTheStopEnd(chain);
        for (Chain* other : active_) {
            if (reads_on(other)) other->input.readOnTo(stopEndIn(*other));
        }
    }
    if (std::ranges::any_of(active_, [&](const Chain* other) { return readsPicturesToTheStop(*other); })) return;
    endDecodedSoundWithThePictures();
    cuts_sound_ = true;
    for (Chain* other : active_) {
        if (reads_on(other)) other->cutSoundAtTheStop();
    }
}

void Graph::endDecodedSoundWithThePictures() {
    // A reference picture that is shown after the stop ends the pictures read, and the pictures behind it in the
    // order of decoding with it: they may end some periods before the time told, while the sound read beside them
    // goes on to the end of its latest frame, as long as a frame of AC-3 lasts. Pictures that end further back, as a
    // slideshow's held picture does, leave the sound as it is.
    constexpr int kReorderedPeriods = 4;
    std::optional<double> pictures_end;
    double period = 0;
    for (const Chain& chain : chains_) {
        if (!reads_pictures(chain) || chain.input.input().isPushed()) continue;
        const std::optional<double> end = presented_end_of_read(chain);
        const double rate = as_video(&chain.input.info())->frameRate();
        if (!end || rate <= 0) return;
        pictures_end = std::max(pictures_end.value_or(*end), *end);
        period = std::max(period, 1 / rate);
    }
    if (!pictures_end || *pictures_end >= stop_end_ - kTimeTolerance ||
        *pictures_end < stop_told_ - kReorderedPeriods * period)
        return;
    for (Chain* other : active_) {
        if (!reads_pictures(*other) && !other->input.input().isPushed() && other->decodes())
            other->input.endReadingBy(*pictures_end + read_origin(*other) + other->input.leadIn());
    }
}

void Graph::completeEndedInputs() {
    if (!std::ranges::all_of(active_, [](const Chain* chain) { return has_ended(*chain); })) return;
    while (!hasFinished() && advance() == Step::kAdvanced) {
    }
}

void Graph::requireSamples() const {
    for (const Chain& chain : chains_)
        chain.output.requireSample("the job was closed before the stream's first sample");
}

void Graph::finishOutputs() {
    std::exception_ptr first_failure;
    for (Chain& chain : chains_) {
        try {
            chain.output.output().finish();
        } catch (...) {
            if (!first_failure) first_failure = std::current_exception();
        }
    }
    if (first_failure) std::rethrow_exception(first_failure);
}

void Graph::discardOutputs() {
    for (Chain& chain : chains_) chain.output.output().discardFile();
}

}  // namespace kovix::corvana
