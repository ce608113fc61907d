#include "engine/chain.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "api/conversion_registry.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "base/seconds_text.h"
#include "engine/components/components.h"
#include "engine/conversion_chain.h"
#include "engine/converters.h"
#include "engine/descriptions.h"
#include "engine/failure.h"
#include "engine/stream_codecs.h"

namespace kovix::corvana {

namespace {

/// Pictures are scaled to the size that the container has promised. A few bytes must not become gigabytes that way,
/// nor a picture of a pixel's width and millions of rows: scaling works row by row and column by column, so each side
/// is judged as well as the whole.
void refuse_absurd_enlargement(const codecs::StreamInfo& decoded, const codecs::StreamInfo& promised) {
    constexpr int64_t kPlausibleSide = 4096, kPlausiblePixels = kPlausibleSide * 2304, kPlausibleGrowth = 16;
    const auto size = [](const codecs::StreamInfo& info) {
        const codecs::VideoStreamInfo* video = codecs::as_video(&info);
        return video ? std::pair<int64_t, int64_t>{video->frameWidth(), video->frameHeight()}
                     : std::pair<int64_t, int64_t>{};
    };
    const auto [decoded_width, decoded_height] = size(decoded);
    const auto [width, height] = size(promised);
    const auto absurd = [](int64_t promised_length, int64_t decoded_length, int64_t plausible) {
        return promised_length > std::max(plausible, kPlausibleGrowth * decoded_length);
    };
    if (absurd(width * height, decoded_width * decoded_height, kPlausiblePixels) ||
        absurd(width, decoded_width, kPlausibleSide) || absurd(height, decoded_height, kPlausibleSide))
        fail_with_codec_error(CodecError::InvalidStream, "The pictures are far smaller than the input declares.");
}

/// A file of bare samples has no timeline: it takes what a decoder gives as it is. So the format declares, and so is an
/// elementary file of uncompressed sound.
bool has_no_timeline(const Output& output) {
    return output.format() ? !output.format()->hasTimeline() : output.containerType() == StreamType::Lpcm;
}

}  // namespace

using namespace codecs;

Chain::Chain(InputBlock input_block, OutputBlock output_block)
    : input(std::move(input_block)), output(std::move(output_block)) {}

bool Chain::decodes() const {
    return std::ranges::count(filters, BlockKind::kDecoder, &Filter::kind) > 0;
}

bool Chain::encodes() const {
    return std::ranges::count(filters, BlockKind::kEncoder, &Filter::kind) > 0;
}

bool Chain::readsOwnFrames() const {
    return !filters.empty() && !decodes() && !encodes();
}

bool Chain::trims() const {
    return is_uncompressed(input.info().streamType()) ||
           std::ranges::any_of(
               filters, [](const Filter& filter) { return is_uncompressed(filter.outputInfo().streamType()); }) ||
           is_uncompressed(output.info().streamType());
}

bool Chain::trimAt(double seconds, std::optional<double> sought_from) {
    if (input.trimAt(seconds, sought_from)) return true;
    for (Filter& filter : filters) {
        if (!is_uncompressed(filter.outputInfo().streamType())) continue;
        filter.trimOutputAt(seconds, sought_from);
        return true;
    }
    if (!is_uncompressed(output.info().streamType())) return false;
    output.trimAt(seconds);
    return true;
}

bool Chain::keepsNotedLeadIn() const {
    return input.leadInIsNoted() && keepsLeadInOfNote();
}

bool Chain::keepsLeadInOfNote() const {
    const Output& out = output.output();
    return input.input().seekTime() <= 0 &&
           (out.isPulled() || has_no_timeline(out) || containerMarksLeadIn(out.containerType()));
}

double Chain::leadInAtOutput() const {
    // A decoder presents only what follows the input's lead-in, unless it keeps one that is only noted. An encoder
    // behind adds its own.
    const double kept = keepsNotedLeadIn() ? input.leadIn() : 0;
    for (auto filter = filters.rbegin(); filter != filters.rend(); ++filter) {
        if (filter->kind() == BlockKind::kEncoder) return filter->leadIn() + kept;
        if (filter->kind() == BlockKind::kDecoder) return kept;
    }
    return input.leadIn();
}

double Chain::leadOutAtOutput() const {
    for (auto filter = filters.rbegin(); filter != filters.rend(); ++filter) {
        if (filter->kind() == BlockKind::kEncoder) return filter->leadOut();
    }
    return 0;
}

std::optional<double> Chain::presentedEndAtOutput() const {
    const std::optional<double> end = input.presentedEnd();
    // Pictures keep their times through a decoder and an encoder, but for the lead-in that the one skips and the other
    // adds. The decoder drops those from the end on, but the last one that it keeps may last beyond.
    if (end && input.info().mediaType() == MediaType::Video) {
        // The decoder's end counts from where it trims a seek's start, and a picture that it holds behind the end of
        // the pictures lasts to the input's end.
        const auto decoder = std::ranges::find(filters, BlockKind::kDecoder, &Filter::kind);
        if (decoder != filters.end() && !keepsNotedLeadIn())
            if (const std::optional<double> decoded = decoder->presentedEndOfOutput())
                return *decoded + leadInAtOutput();
        return *end - input.leadIn() + leadInAtOutput();
    }
    // An encoder of sound is given only what is presented, and its output, timed from its own lead-in, ends with its
    // lead-out.
    if (decodes() || encodes()) return std::nullopt;
    return end;
}

void Chain::endPresentationAt(double seconds) {
    std::optional<double> decoded_end;
    for (Filter& filter : filters) {
        if (filter.kind() == BlockKind::kConverter && decoded_end) filter.endPresentationAt(*decoded_end);
        if (filter.kind() != BlockKind::kDecoder) continue;
        filter.endPresentationAt(seconds);
        decoded_end = filter.presentedEndOfOutput();
    }
}

bool Chain::holdsWaitingSample() const {
    return has_data(&input.sample()) ||
           std::ranges::any_of(filters, [](const Filter& filter) { return has_data(&filter.sample()); });
}

void Chain::sendHeaders() {
    for (Node node = filters.begin(); node != filters.end(); ++node) {
        if (node->kind() != BlockKind::kEncoder) continue;
        while (node->takeHeader()) {
            if (forward(node) == Step::kOutputFull) return;
        }
    }
}

Step Chain::step() {
    // What the blocks hold when the job stops still goes on, but a repeat may not fill hours past the stop.
    if (stopped_early_ && repeating_ && output.time() > stoppedAt() + kRepeatsAfterAStop) cutRepeat();
    repeating_ = nullptr;
    for (Node next = filters.end(); next != filters.begin(); --next) {
        const Node node = std::prev(next);
        if (has_data(&node->sample())) return forward(node);
        if (node->ended) return pushThroughChain(nullptr, next);
    }
    return processInput();
}

Step Chain::processInput() {
    if (!has_data(&input.sample()) && !input.hasEnded()) {
        // A stop leaves no stream that the output asked for without a sample, where one comes soon after it.
        if (stopped_early_) input.readOnForAFirstSample(!presents_);
        switch (input.read(filters.empty() ? nullptr : &filters.front(), !readsOwnFrames())) {
            case ReadResult::kSample: break;
            case ReadResult::kEnded: input.end(); break;
            case ReadResult::kStarved: return Step::kStarved;
            case ReadResult::kInputNeeded: return Step::kInputNeeded;
        }
        if (input.takeFoundPresentedEnd()) endPresentationAt(*input.presentedEnd());
    }
    if (input.codingChange()) {
        const Step changed = changeCoding();
        if (input.codingChange()) return changed;
    }
    return pushThroughChain(has_data(&input.sample()) ? &input.sample() : nullptr, filters.begin());
}

// The host's sample keeps its times and flags; the blocks work on the counted times that they are given.
Step Chain::push(MediaSample& sample) {
    if (filters.empty() && output.holdsSample()) return Step::kOutputFull;
    // Outputs without times for sound, and encoders that count samples, would close a gap in the host's PCM and move
    // the later sound ahead of the pictures. What of the silence the chain can't take yet waits in the input block.
    if (input.placeSilenceBefore(sample)) {
        const Step result = pushThroughChain(&input.sample(), filters.begin());
        if (has_data(&input.sample())) return result;
    }
    const Ref<MediaSample> given = create_media_sample();
    copy_properties(sample, *given);
    input.admitPushed(sample);
    const Step result = pushThroughChain(&sample, filters.begin());
    copy_properties(*given, sample);
    if (has_data(&sample)) input.keepUntakenRest(sample);
    return result;
}

Step Chain::pushThroughChain(MediaSample* sample, Node node) {
    repeating_ = nullptr;
    if (node == filters.end()) {
        if (!sample) {
            output.setLeadOut(leadOutAtOutput());
            if (const std::optional<double> end = presentedEndAtOutput()) output.setPresentedEnd(*end);
            // Before the multiplexer hears of the end, which it may find premature for reasons of its own. A stopped
            // job makes no claim on what the decoders made of the stream, but its outputs must have it.
            if (stopped_early_) {
                output.requireSample("the job was stopped at " +
                                     seconds_text(stop_told_, SecondsDigits::kMilliseconds) +
                                     ", before the stream's first sample");
            } else {
                requireOutput();
            }
        }
        const bool delivered = output.deliverToOutput(sample);
        presents_ = presents_ || output.hasReceived();
        return delivered ? Step::kAdvanced : Step::kOutputFull;
    }
    presents_ = presents_ || (node->kind() == BlockKind::kEncoder && has_data(sample));

    if (!sample) {
        const Step drained = drain(node);
        if (drained == Step::kOutputFull || repeating_) return drained;
        node->ended = true;
        return pushThroughChain(nullptr, std::next(node));
    }
    while (has_data(sample)) {
        const int offered = data_size(sample);
        if (!node->process(sample, reader_of(node))) continue;
        if (forward(node) == Step::kOutputFull) return Step::kOutputFull;
        if (repeating_) return Step::kAdvanced;
        // The rest waits, in the chain or in the host's sample, so that the job hears of the time that the repeats
        // take.
        if (data_size(sample) == offered) {
            repeating_ = &*node;
            return Step::kAdvanced;
        }
    }
    return Step::kAdvanced;
}

void Chain::cutRepeat() {
    input.end();
    input.sample().clear();
    for (Filter& filter : filters) {
        filter.ended = true;
        if (&filter == repeating_) break;
        filter.sample().clear();
    }
    repeating_ = nullptr;
}

double Chain::stoppedAt() const {
    return std::max(stop_told_ + stop_origin_.value_or(output.firstTime().value_or(0)) + input.toldFrom(),
                    output_time_at_stop_);
}

// A stream that had data and gave nothing to its output has not been transcoded.
void Chain::requireOutput() const {
    const std::string stream =
        stream_title("input", input.input().socketIndex(), input.streamIndex(), input.info(), input.input().fileName());
    for (const Filter& filter : filters) filter.requireOutputOfInput(stream);
    if (output.hasReceived()) return;
    const char* media = as_video(&input.info()) ? "pictures" : as_audio(&input.info()) ? "sound" : "data";
    const double seek = input.input().seekTime();
    if (!input.hasReadMedia() && input.hasReadHeaders()) {
        output.requireSample(stream + " holds its headers alone, and no " + media + " after them");
    } else if (seek > 0) {
        output.requireSample("nothing of " + stream + " lies behind the seek to " +
                             seconds_text(seek, SecondsDigits::kMilliseconds));
    } else if (!input.hasReadMedia()) {
        output.requireSample(stream + " ended before its first sample");
    } else {
        output.requireSample("nothing of " + stream + " lies within the part of it that is presented");
    }
}

Step Chain::drain(Node node) {
    while (node->process(nullptr, reader_of(node))) {
        if (forward(node) == Step::kOutputFull) return Step::kOutputFull;
        if (repeating_) return Step::kAdvanced;
        // A converter of frame rate repeats its last picture up to that picture's end, and a decoder the picture that
        // it holds to the input's end, which may lie days ahead: each repeat is a step, as it is while the input is
        // read, so that progress and a stop follow it.
        if (node->convertsFrameRate() || node->showsPictureAgain()) {
            repeating_ = &*node;
            return Step::kAdvanced;
        }
    }
    return Step::kAdvanced;
}

Filter* Chain::reader_of(Node node) {
    const Node next = std::next(node);
    return next == filters.end() ? nullptr : &*next;
}

Step Chain::forward(Node node) {
    if (!has_data(&node->sample())) return Step::kAdvanced;
    // After a stop, the pictures that a block repeats end where the sound read beside them does, at the latest a
    // repeat's length behind the stop, with the picture that lies mostly before that: by the block's own times, which
    // are the output's, since an encoder behind it that holds pictures back would let two more through.
    const MediaSample& given = node->sample();
    if (stopped_early_ && (node->convertsFrameRate() || node->showsPictureAgain()) && given.startTime() >= 0 &&
        (given.startTime() + std::max(given.endTime(), given.startTime())) / 2 >
            stoppedAt() + kRepeatsAfterAStop + kTimeTolerance) {
        node->sample().clear();
        repeating_ = &*node;
        cutRepeat();
        return Step::kAdvanced;
    }
    if (const std::optional<double> kept = node->takeKeptLeadIn()) output.addLeadIn(*kept);
    if (node->format_changed) {
        const Step adapted = adaptToDecodedFormat(node);
        if (adapted == Step::kOutputFull || repeating_) return adapted;
    }
    return pushThroughChain(&node->sample(), std::next(node));
}

// The converters for the former format give up what they hold and make way for new ones, so that a stream that keeps
// changing does not make the chain grow.
Step Chain::adaptToDecodedFormat(Node decoder) {
    Node next = std::next(decoder);
    while (next != filters.end() && next->adapts_decoder) {
        const Step drained = drain(next);
        if (drained == Step::kOutputFull || repeating_) return drained;
        next = filters.erase(next);
    }

    refuse_absurd_enlargement(decoder->decodedInfo(), decoder->outputInfo());
    Filters converters = converters_to_planned_format(decoder->decodedInfo(), decoder->outputInfo());
    for (Filter& converter : converters) {
        converter.adapts_decoder = true;
        converter.nameConversion(conversionTitle(*this));
        converter.open();
    }
    filters.splice(next, converters);
    decoder->format_changed = false;
    return Step::kAdvanced;
}

// The converters behind the decoder are planned anew from what the new one gives, as for any change of decoded format,
// so that sound and pictures go on in the format that the output was opened for.
Step Chain::changeCoding() {
    const Node decoder = std::ranges::find(filters, BlockKind::kDecoder, &Filter::kind);
    if (decoder == filters.end()) return recodeFromChange();
    const Step drained = drain(decoder);
    if (drained == Step::kOutputFull || repeating_) return drained;

    input.takeCodingChange();
    // Its output is taken to be the former one's, for which the blocks behind were built.
    const StreamInfo& coded = input.info();
    std::string title =
        stream_title("Input", input.input().socketIndex(), input.streamIndex(), coded, input.input().fileName());
    const auto [codec, codec_params] = create_decoder_codec(coded, input.decoderConfig(), nullptr, title);
    Filter& successor =
        *filters.emplace(decoder, BlockKind::kDecoder, codec, codec_params, coded, decoder->outputInfo());
    successor.nameDecodedStream(std::move(title));
    successor.goOnBehind(*decoder);
    filters.erase(decoder);
    successor.open();
    // Converters that followed a change of the former decoder's format are replaced too.
    successor.format_changed = true;
    return Step::kAdvanced;
}

// The copy has given the output all that it held. From the change on, the output, opened for the copy, takes what a
// decoder of the new coding and an encoder into the former make of the stream, with the converters between them.
Step Chain::recodeFromChange() {
    if (!recodes_at_change_) fail_with_codec_error(CodecError::Unsupported, input.codingChange()->refusalOfCopy);
    for (Node node = filters.begin(); node != filters.end(); ++node) {
        const Step drained = drain(node);
        if (drained == Step::kOutputFull || repeating_) return drained;
    }
    input.takeCodingChange();
    filters.clear();
    // The output's description is the copy's, whole: it leaves the encoder nothing to choose.
    const Ref<StreamInfo> copied = clone_of(&output.info());
    buildStreamConversionChain(*this, recoding_params_.get(), copied.get());
    for (Filter& filter : filters) filter.open();
    // The sound coded anew begins where the copied sound ends, neither over it nor late behind it.
    if (const CodedSoundTimes* times = input.copiedSoundTimes()) {
        for (Filter& filter : filters) filter.goOnBehindCopy(*times->end(), times->overlaps());
    }
    return Step::kAdvanced;
}

}  // namespace kovix::corvana
