#include "engine/input_block.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "api/conversion_registry.h"
#include "api/host_calls.h"
#include "api/host_stream.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "api/stream_reader.h"
#include "api/video_frame.h"
#include "base/seconds_text.h"
#include "engine/components/components.h"
#include "engine/descriptions.h"
#include "engine/failure.h"
#include "engine/filter.h"
#include "engine/raw_input.h"
#include "media/core/stream_waits.h"

namespace kovix::corvana {
namespace {

/// Frames from this size on are read ahead. Handing one over costs the two threads about 4 µs, which is as long as
/// reading a few kilobytes takes; a 720p frame takes a few hundred.
constexpr int kReadAheadBytes = 256 << 10;

}  // namespace

using namespace codecs;

InputBlock::InputBlock(std::shared_ptr<Input> input, const StreamInfo& pin_info, int pin_index)
    : input_(std::move(input)),
      info_(complete_input_description(pin_info)),
      stream_index_(is_packet_stream(pin_info.streamType()) ? Demuxer::kAnyStream : pin_index),
      sample_(create_media_sample()) {
    set_lends_its_buffer(*sample_);
    input_->useStream(stream_index_);
    if (input_->demuxer()) {
        findDemuxedStream(pin_info);
        // A reader that can seek measures the stream at the opening; one that can't finds where the presentation
        // ends only as the stream ends.
        looks_for_presented_end_ = !presented_end_ && !(input_->stream() && input_->stream()->canSeek());
    } else if (input_->stream()) {
        RawInput raw = prepareRawInput(*input_->stream(), *info_);
        info_ = std::move(raw.info);
        unit_size_ = raw.unit_size;
        pictures_ = std::move(raw.pictures);
    } else {
        refuseUnsizedFrames(*info_);
    }
    video_ = as_video(info_.get());
    audio_ = as_audio(info_.get());
    clock_ = StreamClock(*info_);
    if (input_->demuxer() && audio_) coded_sound_times_.emplace(CodedSoundTimes::Taker::kDecoder);
    if (readsSoundTimedWithinAPacket()) gap_filler_ = AudioGapFiller(AudioGapFiller::Overlap::kFollowedOn);
}

void InputBlock::findDemuxedStream(const StreamInfo& pin_info) {
    const SplitterInfo* container = input_->demuxer()->splitterInfo();
    if (container && container->hasStream(stream_index_)) {
        const Ref<MediaBuffer>& config = container->streams[stream_index_].decoderConfig;
        if (!bytes_of(config.get()).empty()) decoder_config_ = config;
        const SplitterStreamInfo& stream = container->streams[stream_index_];
        if (stream.streamInfo) info_ = complete_demuxed_description(pin_info, *stream.streamInfo);
        lead_in_ = stream.leadIn;
        language_ = stream.language;
        display_matrix_ = stream.displayMatrix;
        colour_ = stream.colour;
        // MPEG-1 and MPEG-2 video have no flag for full range: their samples are of video range (ISO/IEC 13818-2
        // 6.3.6), as decoders take them whatever a container says, and as a copy then says too.
        const int coding = info_->streamType();
        if (colour_ && is_mpeg_video(coding)) colour_->full_range = false;
        presented_start_ = stream.presentedStart;
        lead_in_is_noted_ = stream.leadInIsNoted;
        variable_frame_rate_ = stream.variableFrameRate;
        presented_pictures_ = stream.presentedPictures;
        changes_coding_ = stream.changesCoding;
        header_frame_ = stream.headerFrame;
        presented_end_ = stream.presentedEnd;
        stream_start_ = stream.streamStart;
        decoded_past_end_ = stream.decodedPastEnd;
        return;
    }
    // A pushed container that the host has described knows none of its streams before the first bytes.
    if (input_->isPushed()) return;
    if (!container) fail_with_codec_error(CodecError::Failed, "The input's demultiplexer describes no streams.");
    if (stream_index_ >= 0) {
        const size_t count = container->streams.size();
        fail_with_codec_error(CodecError::Failed, "Stream not found in demuxer: input #" +
                                                      std::to_string(input_->socketIndex()) + " has no stream #" +
                                                      std::to_string(stream_index_) + ", as its container holds " +
                                                      std::to_string(count) + (count == 1 ? " stream." : " streams."));
    }
}

void InputBlock::findPresentedEnd() {
    const SplitterInfo* container = input_->demuxer()->splitterInfo();
    if (!container || !container->hasStream(stream_index_) || !container->streams[stream_index_].presentedEnd) return;
    presented_end_ = container->streams[stream_index_].presentedEnd;
    found_presented_end_ = true;
}

double InputBlock::averageFrameRate() const {
    const double span = info_->duration();
    return presented_pictures_ > 0 && span > 0 ? static_cast<double>(presented_pictures_) / span : 0;
}

void InputBlock::setStart(double first_time, double time_offset) {
    time_offset_ = time_offset;
    clock_.restartAt(std::max(0.0, first_time - time_offset));
}

bool InputBlock::trimAt(double seconds, std::optional<double> sought_from) {
    if (!is_uncompressed(info_->streamType())) return false;
    trim_ = seconds;
    on_screen_.presentFrom(sought_from.value_or(0));
    return true;
}

ReadResult InputBlock::read(Filter* next, bool ahead) {
    if (!input_->demuxer() && input_->isPushed()) return ReadResult::kInputNeeded;
    if (on_screen_.handOnFirst(*sample_)) return ReadResult::kSample;
    if (audio_ && gap_filler_.handOn(*sample_, *audio_)) {
        admit(*sample_);
        return ReadResult::kSample;
    }

    do {
        const ReadResult result = input_->demuxer() ? input_->pull(sample_, stream_index_) : readUnit(next, ahead);
        if (result == ReadResult::kEnded && showPictureOnScreenToTheEnd()) {
            admit(*sample_);
            return ReadResult::kSample;
        }
        // A stream that another must be read before would wait for chains that have stopped.
        if (result == ReadResult::kStarved && ends_once_shown_in_full_) return ReadResult::kEnded;
        if (result == ReadResult::kEnded && input_->isPushed()) refuseUnreadStream();
        if (result != ReadResult::kSample) return result;
        if (looks_for_presented_end_ && !presented_end_) findPresentedEnd();
        if (input_->demuxer())
            if (std::optional<CodingChange> change = input_->demuxer()->takeCodingChange(stream_index_))
                coding_change_ = std::move(change);
        // No decoder holds back more pictures than a decoded picture buffer of 16 frames (ISO/IEC 14496-10 A.3.1),
        // so times that keep falling, as damaged ones may, don't keep a stopped job reading.
        if (ends_once_shown_in_full_ && !isReadToTheStop(*sample_) &&
            (++read_after_stop_ > kMostPicturesShownAhead ||
             !(sample_->startTime() >= 0 && latest_picture_ &&
               sample_->startTime() < *latest_picture_ - kTimeTolerance))) {
            sample_->clear();
            return ReadResult::kEnded;
        }
        if (sample_->startTime() >= 0 && video_ && !is_uncompressed(info_->streamType()))
            latest_picture_ = std::max(latest_picture_.value_or(sample_->startTime()), sample_->startTime());
        if (skip_before_ && sample_->startTime() >= 0) {
            // Times of sound only rise, and the pictures in front of a key picture are shown before it, so the first
            // that isn't left out ends the skipping.
            if (sample_->startTime() < *skip_before_ - kTimeTolerance) {
                sample_->clear();
                continue;
            }
            skip_before_.reset();
        }
        if (skips_leading_pictures_ && sample_->startTime() >= 0) {
            // Those shown before the first picture come right behind it; the first shown after it ends the skipping.
            if (!first_shown_) {
                first_shown_ = sample_->startTime();
            } else if (sample_->startTime() < *first_shown_ - kTimeTolerance) {
                // A picture that those after it may refer to stays, in its order of decoding: leaving one of H.264
                // out would break frame_num (ISO/IEC 14496-10 7.4.3), and a decoder would infer a frame for the gap
                // (8.2.5.2) among the references of the pictures after it. An MP4 output hides it with the lead.
                if (!leadingPictureIsReference(*info_, bytes_of(decoder_config_.get()), bytes_of(sample_.get()))) {
                    sample_->clear();
                    continue;
                }
            } else {
                skips_leading_pictures_ = false;
            }
        }
        if (std::exchange(mends_from_key_, false))
            picture_mend_ = pictureMendFromAKey(*info_, bytes_of(decoder_config_.get()));
        if (picture_mend_)
            if (const auto mended = picture_mend_(bytes_of(sample_.get()))) allocated(assign_data(*sample_, *mended));
        if (std::exchange(prepends_config_, false)) putConfigInFront();
        shiftSampleTimes(*sample_, time_offset_);
        if (keepsPictureOnScreen() && startsBefore(*sample_, trim_)) {
            Ref<MediaSample> kept = on_screen_.release();
            if (!kept) kept = create_media_sample();
            allocated(assign_data(*kept, bytes_of(sample_.get())));
            copy_properties(*sample_, *kept);
            on_screen_.keep(std::move(kept), 0, trim_);
            sample_->clear();
            continue;
        }
        trimToStartOffset(trim_, *sample_, *info_);
        if (keepsPictureOnScreen()) showPictureOnScreenBefore();
        // Uncompressed data can be cut anywhere, so nothing beyond the presentation goes on to be encoded.
        if (presented_end_ && is_uncompressed(info_->streamType())) dropFrom(*presentedEnd() - trim_, *sample_, *info_);
        if (cuts_at_stop_ && audio_ && is_uncompressed(info_->streamType()))
            dropFrom(stopTime() - trim_, *sample_, *info_);
    } while (!has_data(sample_.get()));
    if (input_->demuxer() && audio_ && audio_->streamType() == StreamType::Lpcm) {
        // What a join cuts off leaves no gap to fill.
        using enum CodedSoundTimes::PcmPlace;
        switch (coded_sound_times_ ? coded_sound_times_->placePcm(*sample_, *audio_, readsSoundTimedWithinAPacket())
                                   : kKept) {
            case kLeftOut: sample_->clear(); return read(next, ahead);
            case kJoined: gap_filler_.followOnAt(sample_->startTime()); break;
            case kKept: break;
        }
        gap_filler_.fill(*sample_, *audio_);
    }
    admit(*sample_);
    if (coding_change_) return ReadResult::kSample;
    if (coded_sound_times_ && clock_.isHeader(*sample_)) coded_sound_times_->beginAnew();
    if (coded_sound_times_ && !clock_.isHeader(*sample_) && !coded_sound_times_->place(*sample_, clock_)) {
        sample_->clear();
        return read(next, ahead);
    }
    return ReadResult::kSample;
}

bool InputBlock::keepsPictureOnScreen() const {
    return video_ && trim_ > 0 && on_screen_.beforeStart() && is_uncompressed(info_->streamType());
}

void InputBlock::showPictureOnScreenBefore() {
    on_screen_.passStart();
    const std::optional<PictureOnScreen::Showing> showing =
        on_screen_.showBefore(sample_->startTime(), video_->frameRate(), true);
    if (!showing) return;
    // The first from the start on waits for the next read.
    Ref<MediaSample> first = create_media_sample();
    first->setBuffer(sample_->buffer());
    copy_properties(*sample_, *first);
    on_screen_.holdFirst(std::move(first));
    show(*showing);
}

bool InputBlock::showPictureOnScreenToTheEnd() {
    if (!video_) return false;
    const double period = video_->frameRate() > 0 ? 1 / video_->frameRate() : 0;
    const std::optional<PictureOnScreen::Showing> showing = on_screen_.showToTheEnd(std::nullopt, period);
    if (showing) show(*showing);
    return showing.has_value();
}

void InputBlock::show(const PictureOnScreen::Showing& showing) {
    if (showing.kept) {
        allocated(assign_data(*sample_, bytes_of(showing.picture.get())));
    } else {
        sample_->setBuffer(showing.picture->buffer());
    }
    showing.stamp(*sample_);
}

// A host's stream can only answer false: where it stood is all there is to tell. A file of ours tells the system's
// cause.
void InputBlock::failByStream(int code, const Stream& stream, const std::string& thrown) const {
    ErrorInfoImpl error = ErrorInfoImpl::initFromStream(code, &stream);
    const int64_t at = stream.position();
    const std::string cause = thrown.empty() ? thrown_by(stream) : thrown;
    // The system's cause comes with the file's name, which the input's title gives.
    error.setHintUtf8(
        error.facility() == ErrorFacility::System
            ? std::string()
            : std::string(code == CodecError::StreamSeek ? "The stream failed a seek" : "The stream failed a read") +
                  (at >= 0 ? " at byte " + std::to_string(at) : std::string()) + "." +
                  (cause.empty() ? std::string() : " " + cause));
    error.leadHintWith(input_->title());
    fail(error);
}

// A file's streams that never begin are known at the opening, where its end has been read; the host's only at theirs.
void InputBlock::refuseUnreadStream() const {
    const std::string refusal = input_->refusalOf(stream_index_);
    if (refusal.empty()) return;
    fail_with_codec_error(CodecError::Unsupported,
                          stream_title("Input", input_->socketIndex(), stream_index_, *info_, input_->fileName()) +
                              " can't be read. " + refusal);
}

void InputBlock::takeCodingChange() {
    const CodingChange change = *std::exchange(coding_change_, std::nullopt);
    if (!change.stream.refusal.empty()) fail_with_codec_error(CodecError::Unsupported, change.stream.refusal);
    const Ref<StreamInfo> coded = complete_input_description(*change.stream.streamInfo);
    coded->setDuration(info_->duration());
    // Of the same kind, so that the views of either kind stay.
    if (!coded->copyTo(info_.get())) fail_with_codec_error(CodecError::Unsupported, change.refusalOfCopy);
    decoder_config_ = bytes_of(change.stream.decoderConfig.get()).empty() ? nullptr : change.stream.decoderConfig;
}

void InputBlock::endOnceShownInFull(double stop_time) {
    if (!input_->demuxer()) end();
    ends_once_shown_in_full_ = true;
    // The inverse of `time`: a trim shifts the clock's times as far as `time` adds it back.
    read_to_ = stop_time + output_start_ + time_offset_;
}

void InputBlock::cutAtTheStop(bool decoded) {
    cuts_at_stop_ = true;
    ends_with_packet_nearest_stop_ = !decoded && audio_ && !is_uncompressed(info_->streamType());
}

void InputBlock::readOnTo(double stop_time) {
    if (ends_once_shown_in_full_ && !cuts_at_stop_)
        read_to_ = std::max(read_to_, stop_time + output_start_ + time_offset_);
}

void InputBlock::endReadingBy(double stop_time) {
    if (ends_once_shown_in_full_ && !cuts_at_stop_)
        read_to_ = std::min(read_to_, stop_time + output_start_ + time_offset_);
}

// Times that fall, as damaged ones may, end the reading, so that a stopped job reads no further than the stop.
bool InputBlock::isReadToTheStop(const MediaSample& sample) {
    // A codec's header in the stream, as Vorbis sound brings its three, lasts no time and comes before what it decodes.
    if (clock_.isHeader(sample)) return true;
    const double start = sample.startTime();
    if (reads_on_for_a_first_sample_ && start >= 0 && start < read_to_ + kvx::kLongestWaitForStart) return true;
    // Packets of a stream last alike, so the one before tells how long this one lasts.
    const double nearest = ends_with_packet_nearest_stop_ ? (clock_.nextTime() - clock_.time()) / 2 : 0;
    if (start < 0 || start >= read_to_ - nearest - kTimeTolerance || start < latest_read_to_the_stop_) return false;
    latest_read_to_the_stop_ = start;
    return true;
}

void InputBlock::admit(MediaSample& sample) {
    const bool is_header = clock_.isHeader(sample);
    if (is_header) {
        clock_.readHeader(sample);
        has_read_headers_ = true;
    } else {
        clock_.advance(sample);
        decode_delay_ = decode_delay(sample);
        if (!first_decoding_time_) first_decoding_time_ = decodingTime();
        const double end = clock_.nextTime() + trim_ - output_start_;
        end_of_read_ = std::max(end_of_read_.value_or(end), end);
    }
    const bool is_frame = info_->streamType() == StreamType::UncompressedVideo || isPictureType(info_->streamType());
    // The units of a headerless stream are timed by their count, from where its chain starts; a header, as that of
    // a later link of a chained stream, lasts no time.
    const bool is_counted_unit = !input_->demuxer() && clock_.counts() && !is_header;
    if (is_frame || is_counted_unit || (stamps_untimed_stream_ && !clock_.hasSeenTimes())) clock_.stamp(sample);
}

// A multiplexer would write times out of order as they come, and players would show the pictures in another order.
// Coded pictures come in the order of decoding, in which the times of B pictures go back; they may only not repeat.
// Coded sound may repeat the time of a packet that lasts no time or doesn't say how long, by its end time, by the
// samples of its frames or as an AAC access unit: a Vorbis stream's headers and its first packet, which only primes
// the overlap of the next, all start where its sound does.
void InputBlock::admitPushed(MediaSample& sample) {
    if (info_->streamType() == StreamType::UncompressedVideo) refusePartPictures(sample);
    // What the decoder left of a sample begins where it stopped, at a unit of its own.
    if (is_mpeg_video(info_->streamType()) && !rest_is_due_) refuseCutPictures(sample);
    const double start = sample.startTime();
    const bool lasts = start >= 0 && sample.endTime() > start;
    if (start != kNoTime) {
        const auto refused = [&] {
            return "The start time " + seconds_text(start, SecondsDigits::kSignificant) + " of " + pushedSample();
        };
        if (!std::isfinite(start))
            fail_with_codec_error(CodecError::InvalidParams, refused() + " is not a finite number.");
        if (start < 0)
            fail_with_codec_error(CodecError::InvalidParams, refused() + " is negative; kNoTime has it counted.");
        const double last = clock_.time();
        const bool is_coded = !is_uncompressed(info_->streamType());
        const bool may_go_back = video_ && is_coded;
        const bool may_repeat = rest_is_due_ || (audio_ && is_coded && !last_lasted_);
        if (has_pushed_ && ((start < last && !may_go_back) || (start == last && !may_repeat))) {
            fail_with_codec_error(CodecError::InvalidParams, refused() + " does not follow the time before, " +
                                                                 seconds_text(last, SecondsDigits::kSignificant) + '.');
        }
    }
    // A multiplexer needs times, which the clock counts only by a rate that the pin states.
    const bool is_stamped = stamps_untimed_stream_ && !clock_.hasSeenTimes() && !clock_.isHeader(sample);
    if (start == kNoTime && has_data(&sample) && is_stamped && !clock_.counts()) {
        fail_with_codec_error(CodecError::InvalidParams,
                              "Nothing tells how long " + pushedSample() +
                                  " lasts, which has no start time: give the " +
                                  "samples their times, or the pin the rate by which they follow each other.");
    }
    admit(sample);
    has_pushed_ = true;
    rest_is_due_ = false;
    // A bare AAC access unit holds 1024 samples, at a rate that only its configuration tells, but lasts either way.
    const bool is_access_unit =
        info_->streamType() == StreamType::Aac && info_->streamSubType() == StreamSubType::AacMp4 && has_data(&sample);
    last_lasted_ = lasts || clock_.toldLastLength() || is_access_unit;
}

std::string InputBlock::pushedSample() const {
    return "a sample pushed to input #" + std::to_string(input_->socketIndex());
}

// The pictures that a sample holds follow each other as the pin describes them, so a sample of another size would
// have the encoder cut a picture across two.
void InputBlock::refusePartPictures(const MediaSample& sample) const {
    const VideoStreamInfo& video = *video_;
    const std::optional<FrameLayout> layout = layout_frame(video);
    const size_t size = bytes_of(&sample).size(), picture = layout ? layout->total_size : 0;
    if (picture == 0 || size % picture == 0) return;
    fail_with_codec_error(CodecError::InvalidParams, "The " + std::to_string(size) + " bytes of " + pushedSample() +
                                                         " are no whole number of the " + std::to_string(picture) +
                                                         "-byte " + std::to_string(video.frameWidth()) + "x" +
                                                         std::to_string(video.frameHeight()) +
                                                         " pictures that its pin describes.");
}

// The decoder takes each sample for whole pictures, and would decode a picture cut across two from its first part
// alone. A sample that begins inside a picture shows the cut; one that ends inside it, the sample after.
void InputBlock::refuseCutPictures(const MediaSample& sample) const {
    if (!has_data(&sample) || beginsPictureUnit(info_->streamType(), bytes_of(&sample))) return;
    fail_with_codec_error(CodecError::InvalidParams,
                          "The " + std::to_string(bytes_of(&sample).size()) + " bytes of " + pushedSample() +
                              " begin inside a picture: coded MPEG video is pushed in whole pictures, each sample "
                              "from the start code of its first header or picture on.");
}

bool InputBlock::placeSilenceBefore(const MediaSample& pushed) {
    if (!audio_ || audio_->streamType() != StreamType::Lpcm || !has_pushed_ || pushed.startTime() < 0) return false;
    const Ref<MediaBuffer> silence = silence_before({}, clock_.nextTime(), pushed.startTime(), *audio_);
    if (!silence) return false;
    sample_->clear();
    sample_->setBuffer(silence.get());
    sample_->setStartTime(clock_.nextTime());
    admit(*sample_);
    return true;
}

void InputBlock::keepUntakenRest(MediaSample& sample) {
    clock_.giveBack(bytes_of(&sample));
    if (sample.startTime() >= 0) sample.setStartTime(clock_.nextTime());
    rest_is_due_ = true;
}

double InputBlock::startUnitsAhead(double lead) {
    const double seek_time = input_->unitSeekTime();
    if (seek_time <= 0) return lead;
    skipUnitsBefore(seek_time, std::min(lead, seek_time));
    return std::max(0.0, lead - seek_time);
}

// Units follow each other at one rate, so the one to start with is found by counting: by a move of the stream where it
// can seek, else by reading past those before.
void InputBlock::skipUnitsBefore(double seconds, double lead) {
    // A picture file is one unit, which lasts.
    const double unit_seconds = pictures_ ? 0 : clock_.secondsOf(unit_size_);
    if (seconds <= 0 || unit_seconds <= 0) return;

    Stream& stream = *input_->stream();
    const bool knows_size = stream.canSeek() && stream.size() >= 0;
    const int64_t position = knows_size ? stream.position() : 0;
    const double units_held = knows_size ? std::floor(static_cast<double>(stream.size() - position) / unit_size_)
                                         : std::numeric_limits<double>::infinity();
    if (seconds >= units_held * unit_seconds - kTimeTolerance)
        fail_with_codec_error(CodecError::EndOfStream, input_->seekBeyondTheEnd());

    const auto units_before = [&](double time) { return std::ceil((time - kTimeTolerance) / unit_seconds); };
    const double start = seconds - lead;
    double units = units_before(start);
    first_unit_time_ = std::max(0.0, units * unit_seconds - start);
    // The picture on screen at the start is shown from there where the next one comes late or none comes, as a
    // decoder's is.
    const double next_picture = units * unit_seconds - start;
    const bool within_picture =
        info_->streamType() == StreamType::UncompressedVideo && units > 0 && next_picture > kTimeTolerance;
    if (within_picture && (units >= units_held || comes_late_after_start(next_picture, 0, 1 / unit_seconds))) {
        units -= 1;
        first_unit_time_ = 0;
        on_screen_until_ = next_picture;
    }
    // Where the stream can't tell its size, the picture on screen is kept, in case no later one comes.
    const bool keeps_on_screen = within_picture && !knows_size && !on_screen_until_;
    const double skipped = (units - (keeps_on_screen ? 1 : 0)) * unit_size_;
    const double seek_unit = units_before(seconds);
    unread_before_seek_unit_ = static_cast<int64_t>((seek_unit - units) * unit_size_);
    seek_inside_unit_ = seek_unit * unit_seconds - seconds > kTimeTolerance;
    if (knows_size) {
        std::string thrown;
        if (!call_stream([&] { return stream.seek(position + static_cast<int64_t>(skipped)); }, thrown))
            failByStream(CodecError::StreamSeek, stream, thrown);
        return;
    }
    std::vector<uint8_t> passed(static_cast<size_t>(std::min<double>(skipped, kReadAheadBytes)));
    for (double left = skipped; left > 0;) {
        const auto part = std::span(passed).first(static_cast<size_t>(std::min<double>(left, std::ssize(passed))));
        size_t filled = 0;
        std::string thrown;
        if (!read_fully(stream, part, filled, &thrown)) failByStream(CodecError::StreamRead, stream, thrown);
        if (filled < part.size()) fail_with_codec_error(CodecError::EndOfStream, input_->seekBeyondTheEnd());
        left -= static_cast<double>(filled);
    }
    if (!keeps_on_screen) return;
    kept_on_screen_.resize(static_cast<size_t>(unit_size_));
    size_t filled = 0;
    std::string thrown;
    if (!read_fully(stream, kept_on_screen_, filled, &thrown)) failByStream(CodecError::StreamRead, stream, thrown);
    if (filled < kept_on_screen_.size()) fail_with_codec_error(CodecError::EndOfStream, input_->seekBeyondTheEnd());
    kept_until_ = next_picture;
}

ReadResult InputBlock::readUnit(Filter* next, bool ahead) {
    if (pictures_) return readPicture();
    sample_->clear();
    const bool is_frame = info_->streamType() == StreamType::UncompressedVideo;
    // A frame that the encoder behind codes where it lies is read there: read ahead, into a buffer that it lends
    // beyond the one for the frame that it is given next.
    MediaBuffer* lent = is_frame && next && !read_ahead_ ? next->bufferLentFor(*info_, unit_size_) : nullptr;
    // By the first read every chain is built, so it is known whether another reads this file too.
    if (!std::exchange(has_read_unit_, true) && is_frame && ahead && unit_size_ >= kReadAheadBytes &&
        input_->readsOwnFileAlone()) {
        ReadAhead::Lender lend;
        if (lent) lend = [next, info = info_, size = unit_size_] { return next->bufferLentFor(*info, size, true); };
        read_ahead_ = std::make_shared<ReadAhead>(*input_->stream(), unit_size_, std::move(lend));
        // The picture that the encoder compares a frame with is free once it has taken the frame, and the one after
        // is then read into it, rather than into a third while the encoder still needs both.
        const auto read_on = [ahead = std::weak_ptr(read_ahead_)] {
            if (const std::shared_ptr<ReadAhead> alive = ahead.lock()) alive->readOn();
        };
        if (lent && next->whenInputTaken(read_on)) read_ahead_->waitForReadOn();
    }

    size_t filled = 0;
    bool succeeded = false;
    std::string thrown;
    if (read_ahead_) {
        succeeded = read_ahead_->read(*sample_, filled, thrown);
    } else {
        // A unit is never read over memory that another still holds, such as a buffer that the encoder lent before
        // and may still code from, or one that a host pulled.
        sample_->setBuffer(nullptr);
        MediaBuffer* buffer = lent ? lent : allocated(reuse_buffer(buffers_, unit_size_));
        sample_->setBuffer(buffer);
        buffer->setData(0, unit_size_);
        succeeded = read_fully(*input_->stream(), bytes_of(buffer), filled, &thrown);
        buffer->setData(0, succeeded ? static_cast<int>(filled) : 0);
    }
    if (!succeeded) failByStream(CodecError::StreamRead, *input_->stream(), thrown);
    if (filled > 0 && filled < static_cast<size_t>(unit_size_) &&
        info_->streamType() == StreamType::UncompressedVideo) {
        const VideoStreamInfo& video = *video_;
        fail_with_codec_error(CodecError::InvalidStream, "The input ends within a picture: " + std::to_string(filled) +
                                                             " of the " + std::to_string(unit_size_) + " bytes of a " +
                                                             std::to_string(video.frameWidth()) + "x" +
                                                             std::to_string(video.frameHeight()) + " picture.");
    }
    if (!kept_on_screen_.empty()) {
        // No picture came from the start on: the one on screen then is shown until the stream's end.
        if (filled == 0) {
            sample_->setBuffer(nullptr);
            MediaBuffer* buffer = allocated(reuse_buffer(buffers_, unit_size_));
            std::ranges::copy(kept_on_screen_, buffer->data());
            buffer->setData(0, unit_size_);
            sample_->setBuffer(buffer);
            filled = kept_on_screen_.size();
            first_unit_time_ = 0;
            on_screen_until_ = kept_until_;
        }
        kept_on_screen_ = {};
    }
    if (unread_before_seek_unit_) {
        if (filled == 0 && (*unread_before_seek_unit_ > 0 || !seek_inside_unit_))
            fail_with_codec_error(CodecError::EndOfStream, input_->seekBeyondTheEnd());
        if ((*unread_before_seek_unit_ -= static_cast<int64_t>(filled)) < 0) unread_before_seek_unit_.reset();
    }
    // The chain's start is set once it is built, and the units count on from there.
    if (first_unit_time_) clock_.restartAt(clock_.nextTime() + *std::exchange(first_unit_time_, std::nullopt));
    if (next_unit_time_) clock_.restartAt(*std::exchange(next_unit_time_, std::nullopt));
    if (on_screen_until_ && filled > 0) {
        // The picture on screen lasts until the next one, and the units after it count from there.
        const double start = clock_.nextTime();
        next_unit_time_ = start + *std::exchange(on_screen_until_, std::nullopt);
        sample_->setStartTime(start);
        sample_->setEndTime(*next_unit_time_);
    }
    return filled > 0 ? ReadResult::kSample : ReadResult::kEnded;
}

ReadResult InputBlock::readPicture() {
    sample_->clear();
    const auto rest = bytes_of(pictures_.get());
    if (rest.empty()) return ReadResult::kEnded;
    const size_t size = firstPictureSize(rest);
    allocated(assign_data(*sample_, rest.first(size)));
    pictures_->consume(static_cast<int>(size));
    return ReadResult::kSample;
}

void InputBlock::putConfigInFront() {
    const auto config = bytes_of(decoder_config_.get());
    const auto data = bytes_of(sample_.get());
    std::vector<uint8_t> joined = headers_missing_from(std::exchange(headers_reader_, nullptr).get(), data, config);
    if (joined.empty()) return;

    joined.insert(joined.end(), data.begin(), data.end());
    allocated(assign_data(*sample_, joined));
}

}  // namespace kovix::corvana
