#include "engine/filter.h"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>

#include "api/audio_format.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "api/video_frame.h"
#include "engine/descriptions.h"
#include "engine/failure.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// Seconds that a picture lasts where its stream's rate isn't known.
constexpr double kUntimedPeriod = 0.5;

/// Makes `info` describe the same samples as `actual`. Answers whether that changed it.
bool take_sample_format(AudioStreamInfo& info, const AudioStreamInfo& actual) {
    if (info.sampleRate() == actual.sampleRate() && info.channels() == actual.channels() &&
        info.bitsPerSample() == actual.bitsPerSample() && info.pcmFlags() == actual.pcmFlags()) {
        return false;
    }
    const bool layout_fits = std::popcount(static_cast<unsigned>(actual.channelLayout())) == actual.channels();
    info.setSampleRate(actual.sampleRate());
    info.setChannels(actual.channels());
    info.setChannelLayout(layout_fits ? actual.channelLayout() : default_channel_layout(actual.channels()));
    info.setBitsPerSample(actual.bitsPerSample());
    info.setPcmFlags(actual.pcmFlags());
    info.setBytesPerFrame(0);
    return true;
}

bool take_frame_format(VideoStreamInfo& info, const VideoStreamInfo& actual) {
    if (info.frameWidth() == actual.frameWidth() && info.frameHeight() == actual.frameHeight() &&
        info.stride() == actual.stride() && rawVideoLayoutEqual(info, actual)) {
        return false;
    }
    info.setFrameWidth(actual.frameWidth());
    info.setFrameHeight(actual.frameHeight());
    info.setStride(actual.stride());
    copyColorLayout(info, actual);
    return true;
}

/// Where the input could not tell a size or a rate, nothing behind the decoder depends on it: the first one holds.
void settle_open_fields(StreamInfo& planned, const StreamInfo& decoded) {
    if (AudioStreamInfo* audio = as_audio(&planned); audio && (audio->sampleRate() <= 0 || audio->channels() <= 0)) {
        audio->setSampleRate(as_audio(&decoded)->sampleRate());
        audio->setChannels(as_audio(&decoded)->channels());
        audio->setChannelLayout(as_audio(&decoded)->channelLayout());
    }
    if (VideoStreamInfo* video = as_video(&planned); video && (video->frameWidth() <= 0 || video->frameHeight() <= 0)) {
        video->setFrameWidth(as_video(&decoded)->frameWidth());
        video->setFrameHeight(as_video(&decoded)->frameHeight());
    }
}

}  // namespace

Filter::Filter(BlockKind kind, Ref<Codec> codec, Ref<CodecParams> params, const StreamInfo& input_info,
               const StreamInfo& output_info, bool converts_frame_rate)
    : kind_(kind),
      converts_frame_rate_(converts_frame_rate),
      codec_(std::move(codec)),
      params_(std::move(params)),
      input_info_(clone_of(&input_info)),
      output_info_(clone_of(&output_info)),
      sample_(create_media_sample()) {
    // A bitstream filter's codec provides the output buffer, so a block further on may take it: nothing is allocated
    // for the next output.
    if (kind_ == BlockKind::kBitstreamFilter) set_lends_its_buffer(*sample_);
}

void Filter::learnOutputFromCodec(bool takes_display_ratio) {
    // A refusal is reported by the real open.
    if (!codec_->open(input_info_.get(), output_info_.get(), params_.get())) return;
    if (const AudioStreamInfo* chosen = as_audio(codec_->outputInfo())) {
        const Ref<AudioStreamInfo> info = clone_of(chosen);
        if (info->channelLayout() == 0) info->setChannelLayout(default_channel_layout(info->channels()));
        output_info_ = info;
    } else if (const VideoStreamInfo* video = as_video(codec_->outputInfo())) {
        VideoStreamInfo* const input = as_video(input_info_.get());
        VideoStreamInfo& output = *as_video(output_info_.get());
        // An encoder that takes the nearest of the rates that its format can state needs its pictures at that rate.
        if (chosen_at_open_by(*codec_) == ChosenAtOpen::kFrameRate && video->frameRate() > 0) {
            output.setFrameRate(video->frameRate());
            if (input) input->setFrameRate(video->frameRate());
        }
        // Likewise its pictures are fitted to the nearest aspect that its headers name.
        if (takes_display_ratio && video->displayRatioWidth() > 0 && video->displayRatioHeight() > 0) {
            for (VideoStreamInfo* info : {input, &output}) {
                if (!info) continue;
                info->setDisplayRatioWidth(video->displayRatioWidth());
                info->setDisplayRatioHeight(video->displayRatioHeight());
            }
        }
    }
    codec_->close();
}

void Filter::failIfRefused() {
    if (!codec_->open(input_info_.get(), output_info_.get(), params_.get())) fail(codecFailure());
    codec_->close();
}

void Filter::open() {
    if (!codec_->open(input_info_.get(), output_info_.get(), params_.get())) {
        fail(codecFailure());
    }
    decoded_info_ = clone_of(output_info_.get());
    output_clock_ = StreamClock(*output_info_);
    // The buffer waits for the first sample: until a decoder has shown its pictures, their size is only what the
    // input declares, and a few bytes of a hostile file may declare a gigabyte.
    outputBufferSize();
}

int Filter::outputBufferSize() const {
    const int size = codec_->outputBufferSize();
    if (size < 1 && !(codec_->flags() & CodecFlags::ProvidesOutputBuffer)) fail(codecFailure());
    return std::max(size, 0);
}

void Filter::prepareOutput(Filter* next) {
    sample_->clear();
    if (next && takesBufferLentBy(*next)) {
        holds_lent_buffer_ = true;
        return;
    }
    // A buffer lent before is the encoder's, which may still code from it: the next frame is made elsewhere.
    if (std::exchange(holds_lent_buffer_, false)) sample_->setBuffer(nullptr);
    // Asked every time: a decoder may learn from its stream that it needs more.
    const int size = outputBufferSize();
    if (size == 0) return;
    // The block behind may still hold the buffer of the sample before, as a host does that pulled it: each sample is
    // made in one of ours that nobody else holds.
    sample_->setBuffer(nullptr);
    // The padding at the ends of a frame's rows is never written, and would carry old memory into the output. An
    // encoder writes a part of the room for the largest picture that it may code.
    MediaBuffer* buffer = allocated(reuse_buffer(buffers_, size, kind_ == BlockKind::kConverter,
                                                 kind_ == BlockKind::kEncoder ? Filling::kPart : Filling::kWhole));
    buffer->clear();
    sample_->setBuffer(buffer);
}

/// A converter makes its frames where the encoder behind it codes them from, where that encoder lends its pictures
/// and lays them out as the converter does.
bool Filter::takesBufferLentBy(Filter& next) {
    if (kind_ != BlockKind::kConverter) return false;
    MediaBuffer* lent = next.bufferLentFor(*output_info_, outputBufferSize());
    if (!lent) return false;
    sample_->setBuffer(lent);
    return true;
}

MediaBuffer* Filter::bufferLentFor(const StreamInfo& made, int size, bool another) {
    if (kind_ != BlockKind::kEncoder) return nullptr;
    const VideoStreamInfo* frames = as_video(&made);
    const VideoStreamInfo* taken = as_video(input_info_.get());
    if (!frames || !taken || !rawVideoLayoutEqual(*frames, *taken)) return nullptr;
    const std::optional<FrameLayout> layout = layout_frame(*frames);
    if (!layout || layout != layout_frame(*taken)) return nullptr;
    MediaBuffer* lent = input_buffer_lent_by(*codec_, another);
    return lent && lent->capacity() >= size ? lent : nullptr;
}

bool Filter::isFatalBlockError(bool succeeded, bool draining) const {
    const ErrorInfoImpl& error = *codec_->errorInfo();
    if (succeeded && !error.failed()) return false;
    if (kind_ == BlockKind::kConverter && input_info_->mediaType() == MediaType::Video) return true;
    return !error.isCodecError(CodecError::NoOutput) && !(draining && error.isCodecError(CodecError::EndOfStream));
}

bool Filter::takeHeader() {
    // The encoder sizes a header's buffer itself; the one for its pictures waits for the first of them, as at `open`.
    sample_->clear();
    if (take_header_of(*codec_, *sample_)) return true;
    if (codec_->errorInfo()->failed()) fail(codecFailure());
    sample_->clear();
    return false;
}

bool Filter::process(MediaSample* input, Filter* next) {
    // A block that has had no input has nothing to drain: what an encoder gives then is padding of no sound or
    // picture, and a converter's buffer would still have the size that the input only declares.
    if (!input && !has_had_input_) return false;
    has_had_input_ = has_had_input_ || input;
    // The input waits for the next call, as for a repeat.
    if (on_screen_.handOnFirst(*sample_)) return true;
    if (kind_ == BlockKind::kDecoder && gap_filler_.holds() &&
        gap_filler_.handOn(*sample_, *as_audio(decoded_info_.get())))
        return true;
    if (on_screen_.showsAgain() && showPictureToTheEnd(std::nullopt)) return true;
    if (input && on_screen_.beforeStart()) noteFedPicture(*input);
    const bool decodes_video = kind_ == BlockKind::kDecoder && as_video(decoded_info_.get());
    if (input && decodes_video) picture_ends_.note(*input);
    prepareOutput(next);
    const int offered = data_size(input);
    if (decodes_video && offered > 0) ++held_pictures_;
    const bool succeeded = codec_->process(input, sample_.get());
    if (isFatalBlockError(succeeded, input == nullptr)) {
        sample_->clear();
        fail(codecFailure());
    }

    if (succeeded && has_data(sample_.get())) {
        has_given_output_ = true;
        if (decodes_video) held_pictures_ = std::max(held_pictures_ - 1, 0);
        if (kind_ == BlockKind::kDecoder) noteDecodedFormat();
        if (decodes_video) endDecodedPicture();
        // A drain goes on until what the codec gives lets a held sample go on.
        if (takes_told_lead_ && !passToldLead(false)) return input ? false : process(nullptr, next);
        return presentOutput(input);
    }

    sample_->clear();
    if (!input && told_lead_ && passToldLead(true)) return presentOutput(input);
    // Drained, where no picture came from the start on.
    if (!input && showPictureToTheEnd(presentedEndOfOutput())) return true;
    if (input && data_size(input) == offered) {
        // A codec that wants more than this remnant can't use it. One that says nothing at all would be called for
        // ever.
        if (!codec_->errorInfo()->isCodecError(CodecError::NoOutput)) fail(codecFailure());
        input->clear();
    }
    return false;
}

bool Filter::passToldLead(bool ended) {
    if (!has_asked_told_lead_) {
        has_asked_told_lead_ = true;
        if (const std::optional<std::pair<double, double>> lead = lead_told_by_stream_of(*codec_))
            told_lead_.emplace(lead->first, lead->second);
    }
    if (!told_lead_) return true;
    if (!ended) told_lead_->hold(takeSample());
    const bool decided = told_lead_->holds();
    const Ref<MediaSample> next = told_lead_->takeNext(ended);
    if (!next) return false;
    if (!decided && told_lead_->holds()) {
        if (keeps_told_lead_in_)
            kept_lead_in_ = told_lead_->leadIn();
        else
            skipLeadIn(told_lead_->leadIn(), true);
    }
    if (const std::optional<double> end = told_lead_->presentedEnd()) endPresentationBy(*end);
    sample_->setBuffer(next->buffer());
    copy_properties(*next, *sample_);
    return true;
}

bool Filter::presentOutput(MediaSample* input) {
    // What a drain gives comes in time order, so once it passes the presented end, nothing after is presented:
    // a frame-rate converter would otherwise repeat its last frame for as long as that frame's period says.
    if (dropLeadIn()) {
        if (showPictureToTheEnd(presentedEndOfOutput())) return true;
        if (!input) return false;
    }
    const bool trimmed = time_offset_ > 0 && startsBefore(*sample_, time_offset_);
    trimToStartOffset(time_offset_, *sample_, *decoded_info_);
    if (copy_end_) placeBehindCopy();
    if (kind_ == BlockKind::kDecoder) {
        if (presented_from_ > 0 && as_video(decoded_info_.get())) dropBefore(presented_from_, *sample_, *decoded_info_);
        if (const AudioStreamInfo* audio = as_audio(decoded_info_.get())) gap_filler_.fill(*sample_, *audio, trimmed);
        const VideoStreamInfo* video = as_video(decoded_info_.get());
        if (video && picture_turns_ && !picture_turns_->presents(*sample_, video->frameRate())) sample_->clear();
    }
    if (on_screen_.keeps() && has_data(sample_.get())) {
        const double frame_rate = as_video(decoded_info_.get())->frameRate();
        if (const std::optional<PictureOnScreen::Showing> showing =
                on_screen_.showBefore(sample_->startTime(), frame_rate, cutBySeek())) {
            on_screen_.holdFirst(takeSample());
            show(*showing);
        }
    }
    return true;
}

void Filter::goOnBehindCopy(double end, const SoundOverlaps& overlaps) {
    if (kind_ == BlockKind::kDecoder) gap_filler_.follow(end, overlaps);
    if (kind_ == BlockKind::kEncoder) copy_end_ = end;
}

// An encoder's packets count from its first input, but the first present its lead-in: in front of the start of a
// stream a multiplexer marks it, behind a copy it would lie over the copied sound or play late. So the packets are
// timed by what they present. As at a join of coded sound (`CodedSoundTimes`), those that would begin more than half
// of themselves before the copy's end are left out, and the first one kept begins where the copy ends, the sound less
// than half a packet late.
void Filter::placeBehindCopy() {
    if (sample_->startTime() < 0) return;
    if (!copy_shift_) {
        const double presented = sample_->startTime() - leadIn(),
                     length = std::max(sample_->endTime() - sample_->startTime(), 0.0);
        if (presented + length / 2 < *copy_end_ - kTimeTolerance) {
            sample_->clear();
            return;
        }
        copy_shift_ = sample_->startTime() - std::max(presented, *copy_end_);
    }
    shiftSampleTimes(*sample_, *copy_shift_);
}

bool Filter::dropLeadIn() {
    if (presented_end_) {
        dropFrom(*presented_end_, *sample_, *decoded_info_);
        if (!has_data(sample_.get())) return true;
    }
    if (sample_->startTime() < 0) return false;
    if (lead_in_ > 0 && !lead_in_end_) lead_in_end_ = sample_->startTime() + lead_in_;
    if (holdPictureBeforeStart() || lead_in_ <= 0) return false;
    dropBefore(*lead_in_end_, *sample_, *decoded_info_);
    shiftSampleTimes(*sample_, lead_in_);
    return false;
}

double Filter::picturePeriod() const {
    const VideoStreamInfo* video = as_video(decoded_info_.get());
    return video && video->frameRate() > 0 ? 1 / video->frameRate() : kUntimedPeriod;
}

// Pictures that start before the output presents, behind the frames that copied sound needs before the seek time,
// are hidden from a player: they aren't coded anew, but for the one on screen then.
std::optional<double> Filter::startCut() const {
    std::optional<double> cut;
    if (lead_in_ > 0) cut = lead_in_end_;
    const double seek_cut = std::max(time_offset_, 0.0) + presented_from_;
    if (seek_cut > 0) cut = std::max(cut.value_or(0.0), seek_cut + std::max(lead_in_, 0.0));
    return cut;
}

bool Filter::cutBySeek() const {
    const double seek_cut = std::max(time_offset_, 0.0) + presented_from_ + std::max(lead_in_, 0.0);
    return sought_ && !(lead_in_ > 0 && lead_in_end_ && *lead_in_end_ > seek_cut + kTimeTolerance);
}

bool Filter::holdPictureBeforeStart() {
    if (kind_ != BlockKind::kDecoder || !on_screen_.beforeStart() || !as_video(decoded_info_.get())) return false;
    const std::optional<double> cut = startCut();
    if (!cut || !startsBefore(*sample_, *cut)) {
        on_screen_.passStart();
        return false;
    }
    // A later picture before the start is in the decoder: that one comes out next, and is on screen at the start.
    if (latest_fed_before_start_ && *latest_fed_before_start_ > sample_->startTime() + kTimeTolerance) {
        on_screen_.forget();
        return false;
    }
    const double shift = shiftOfOutput();
    on_screen_.keep(takeSample(on_screen_.release()), std::max(*cut - shift, 0.0), shift);
    return true;
}

void Filter::noteFedPicture(const MediaSample& picture) {
    if (kind_ != BlockKind::kDecoder || !as_video(decoded_info_.get())) return;
    const std::optional<double> cut = startCut();
    if (!cut || !startsBefore(picture, *cut)) return;
    latest_fed_before_start_ = std::max(latest_fed_before_start_.value_or(picture.startTime()), picture.startTime());
}

bool Filter::showPictureToTheEnd(std::optional<double> until) {
    const std::optional<PictureOnScreen::Showing> showing = on_screen_.showToTheEnd(until, picturePeriod());
    if (showing) show(*showing);
    return showing.has_value();
}

void Filter::show(const PictureOnScreen::Showing& showing) {
    sample_->clear();
    if (showing.kept) {
        // The block behind may still hold the sample's buffer, with the picture before.
        const std::span<const uint8_t> picture = bytes_of(showing.picture.get());
        sample_->setBuffer(nullptr);
        MediaBuffer* buffer = allocated(reuse_buffer(buffers_, static_cast<int>(picture.size())));
        std::copy(picture.begin(), picture.end(), buffer->data());
        sample_->setBuffer(buffer);
    } else {
        sample_->setBuffer(showing.picture->buffer());
    }
    showing.stamp(*sample_);
}

Ref<MediaSample> Filter::takeSample(Ref<MediaSample> reused) {
    Ref<MediaSample> taken = reused ? std::move(reused) : create_media_sample();
    const Ref<MediaBuffer> buffer(sample_->buffer());
    const bool pooled = std::ranges::any_of(buffers_, [&](const Ref<MediaBuffer>& own) { return own == buffer; });
    // Held here, by the sample and perhaps by the pool, and by nobody else: no codec makes a picture in it again. The
    // sample gets the memory of the picture kept before, where its codec may make the next.
    if (!buffer->isAttached() && buffer->refCount() == 2 + (pooled ? 1 : 0)) {
        sample_->setBuffer(taken->buffer());
        taken->setBuffer(buffer.get());
    } else {
        allocated(assign_data(*taken, bytes_of(buffer.get())));
    }
    copy_properties(*sample_, *taken);
    sample_->clear();
    return taken;
}

ErrorInfoImpl Filter::codecFailure() const {
    ErrorInfoImpl error = ErrorInfoImpl::initFromCodec(*codec_);
    if (kind_ == BlockKind::kConverter && !conversion_.empty()) error.leadHintWith(conversion_);
    if (kind_ == BlockKind::kEncoder && !encoded_stream_.empty()) error.closeHintWith(encoded_stream_);
    if (kind_ != BlockKind::kDecoder) return error;
    if (decoded_stream_.empty()) return error;
    const bool has_reason = *codec_->errorInfo()->hint() != 0;
    error.setHintUtf8(decoded_stream_ + " can't be decoded." + (has_reason ? " " + toUtf8(error.hint()) : ""));
    return error;
}

void Filter::requireOutputOfInput(std::string_view stream) const {
    if (kind_ != BlockKind::kDecoder || !has_had_input_ || has_given_output_) return;
    ErrorInfoImpl error = ErrorInfoImpl::initWithCodecError(CodecError::InvalidStream,
                                                            "Nothing of " + std::string(stream) + " could be decoded.");
    error.setComponentUtf8(codec_->name());
    fail(error);
}

void Filter::endDecodedPicture() {
    picture_ends_.restore(*sample_);
    const double start = sample_->startTime(), period = showing_period(*sample_, *decoded_info_);
    if (start < 0 || sample_->endTime() > start || period <= 0) return;
    sample_->setEndTime(start + period);
}

void Filter::noteDecodedFormat() {
    const StreamInfo* actual = codec_->outputInfo();
    bool changed = false;
    if (const AudioStreamInfo* audio = as_audio(actual)) {
        changed = take_sample_format(*as_audio(decoded_info_.get()), *audio);
    } else if (const VideoStreamInfo* video = as_video(actual)) {
        changed = take_frame_format(*as_video(decoded_info_.get()), *video);
        output_clock_.advance(*sample_);
        output_clock_.stamp(*sample_);
    }
    if (!changed) return;
    // Behind the pictures of another format, a picture kept of the former would go out as one of the new.
    on_screen_.forget();
    settle_open_fields(*output_info_, *decoded_info_);
    format_changed = true;
}

}  // namespace kovix::corvana
