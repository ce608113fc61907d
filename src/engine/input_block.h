// The first block of a chain: one stream of an input, a sample at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/codec.h"
#include "engine/input.h"
#include "engine/picture_on_screen.h"
#include "engine/read_ahead.h"
#include "engine/stream_clock.h"

namespace kovix::corvana {

class Filter;

class InputBlock {
public:
    /// `input` is open. A container's pins are its streams in order, so `pin_index` also chooses the stream.
    InputBlock(std::shared_ptr<Input> input, const codecs::StreamInfo& pin_info, int pin_index);

    Input& input() const { return *input_; }
    /// The stream as it is delivered, with what the pin left open filled in.
    const codecs::StreamInfo& info() const { return *info_; }
    /// Null unless the container keeps a configuration apart from the samples.
    codecs::MediaBuffer* decoderConfig() const { return decoder_config_.get(); }
    /// Seconds at the start of the stream that are decoded but not presented.
    double leadIn() const { return lead_in_; }
    /// An ISO 639-2 code, where the container tells it; empty otherwise.
    const std::string& language() const { return language_; }
    /// How the container shows the pictures, turned or mirrored.
    const kvx::DisplayMatrix& displayMatrix() const { return display_matrix_; }
    /// How the container says the samples of the pictures are to be taken, but for a range that the coding fixes.
    const std::optional<kvx::ColourDescription>& colour() const { return colour_; }
    /// Where the lead-in ends, in the times that `read` gives, where the container says.
    std::optional<double> presentedStart() const {
        return presented_start_ ? std::optional(*presented_start_ - time_offset_) : std::nullopt;
    }
    /// Where the stream's presentation ends before its end, in the times that `read` gives: where an edit ends it, or
    /// before a lead-out. None where it lasts as long as its samples.
    std::optional<double> presentedEnd() const {
        return presented_end_ ? std::optional(*presented_end_ - time_offset_) : std::nullopt;
    }
    /// Where the stream's first sample lies, in the times that `read` gives, where the container indexes it: before the
    /// first sample read where a seek moved into the stream.
    std::optional<double> streamStart() const {
        return stream_start_ ? std::optional(*stream_start_ - time_offset_) : std::nullopt;
    }
    /// Whether the sample read last told where the presentation ends, as the end of a stream that can't seek tells
    /// it, which was not known before; true once.
    bool takeFoundPresentedEnd() { return std::exchange(found_presented_end_, false); }
    /// Whether a sample presented from `presentedEnd` on is read (see `SplitterStreamInfo::decodedPastEnd`).
    bool decodedPastEnd() const { return decoded_past_end_; }
    /// Whether the lead-in is only noted, and a decoder keeps it (see `SplitterStreamInfo::leadInIsNoted`).
    bool leadInIsNoted() const { return lead_in_is_noted_; }
    /// Whether the container times the pictures apart and they keep to no one period (see
    /// `SplitterStreamInfo::variableFrameRate`).
    bool variableFrameRate() const { return variable_frame_rate_; }
    /// Whether the stream goes on in another coding, as far as the container has been read at the opening.
    bool changesCoding() const { return changes_coding_; }
    /// Pictures a second that the stream presents over its duration, on average; 0 where the container doesn't count
    /// them.
    double averageFrameRate() const;
    /// Empty unless the stream begins with a frame of no sound that holds an encoder's note on it.
    std::span<const uint8_t> headerFrame() const { return header_frame_; }
    /// `Demuxer::kAnyStream` for the container's own packets.
    int streamIndex() const { return stream_index_; }

    /// Multiplexers need times, also where a stream has none. Decoders do better without counted ones.
    void stampUntimedStream() { stamps_untimed_stream_ = true; }
    /// For coded sound that is copied, which no decoder lays behind the sound before it where its times are damaged.
    void keepCopiedSoundInOrder() { coded_sound_times_.emplace(CodedSoundTimes::Taker::kCopy); }
    /// For a stream that is copied: what `decoder`, which may be null, says that the first picture lacks of the
    /// configuration goes in front, where the decoder reads it among the pictures.
    void prependDecoderConfig(Ref<codecs::Codec> decoder) {
        prepends_config_ = decoder_config_ != nullptr;
        headers_reader_ = std::move(decoder);
    }

    /// Says at which time reading starts, and what to subtract from every time.
    void setStart(double first_time, double time_offset);
    /// Where the job's outputs start after a seek, in the input's times as `setStart` takes them: `time` counts from
    /// `told_from` seconds behind there, in the outputs' seconds, whether the chain copies from a key picture or
    /// decodes from before it.
    void setOutputStart(double start, double told_from = 0) {
        output_start_ = start + told_from - time_offset_;
        told_from_ = told_from;
    }
    /// The outputs' seconds before where `time` counts from.
    double toldFrom() const { return told_from_; }
    /// For an uncompressed stream: drops what it holds before this time, and makes the rest start at 0, presenting
    /// from `sought_from` on after a seek (see `PictureOnScreen::presentFrom`). False for a coded one.
    bool trimAt(double seconds, std::optional<double> sought_from);
    /// Leaves out the samples that start before this time in the stream's own times, as copied sound does before the
    /// one that plays at the start, and copied pictures before their key picture.
    void skipSamplesBefore(double time) { skip_before_ = time; }
    /// For a stream without a demultiplexer that seeks: moves it to its first unit from `lead` seconds before the seek
    /// time on, where the job's outputs start, or to its start where that comes later. Returns the part of the lead
    /// that the stream's own start doesn't give: all of it where the stream has no units to move by.
    double startUnitsAhead(double lead);
    /// For coded pictures copied from a key picture on: leaves out those that follow it but are shown before it. They
    /// predict from pictures before the start, as the B pictures behind the I picture of an open group do. Those that
    /// later pictures may refer to are kept.
    /// The pictures after it that name pictures before it among their references are mended.
    void skipPicturesShownBeforeTheFirst() { skips_leading_pictures_ = mends_from_key_ = true; }
    /// When the last sample starts, before a trim, as for the chains that trim behind a decoder, from the outputs'
    /// start after a seek.
    double time() const { return clock_.time() + trim_ - output_start_; }
    /// When the last sample is decoded, in the times of `time`: earlier than its start where the container says that
    /// it comes ahead of pictures shown before it, as a P picture comes ahead of the B pictures that it bounds.
    double decodingTime() const { return time() - decode_delay_; }
    /// `decodingTime` of the first sample read; none before one is.
    std::optional<double> firstDecodingTime() const { return first_decoding_time_; }
    /// Whether a sample has been read that is not one of the stream's headers.
    bool hasReadMedia() const { return first_decoding_time_.has_value(); }
    bool hasReadHeaders() const { return has_read_headers_; }

    /// Fills `sample`, which holds no data. `next`, the block that takes the sample, may lend the buffer for it.
    /// `ahead` lets a file's frames be read one ahead, on a thread of their own.
    ReadResult read(Filter* next, bool ahead);
    /// Where the sample read last is the first of the stream in another coding: what the stream is from there on.
    const std::optional<codecs::CodingChange>& codingChange() const { return coding_change_; }
    /// The packets of copied sound, as they were placed before the sample that changes the coding, which is none of
    /// them; none where they are not kept in order or told no length.
    const CodedSoundTimes* copiedSoundTimes() const {
        const bool copies = coded_sound_times_ && coded_sound_times_->taker() == CodedSoundTimes::Taker::kCopy;
        return copies && coded_sound_times_->end() ? &*coded_sound_times_ : nullptr;
    }
    /// Describes the stream in its new coding from here on.
    void takeCodingChange();
    codecs::MediaSample& sample() const { return *sample_; }
    /// Keeps the time of a sample that does not come from `read` but from the host.
    void admit(codecs::MediaSample& sample);
    /// Admits a sample of the host's, whose start time must be later than the one before.
    void admitPushed(codecs::MediaSample& sample);
    /// What the chain did not take of a pushed sample comes again, and starts where the part taken ends.
    void keepUntakenRest(codecs::MediaSample& sample);
    /// Where the host's PCM starts later than what it pushed before ends, makes `sample()` the silence between the
    /// two, as the sound that a recording lost; false where there is no gap to fill.
    bool placeSilenceBefore(const codecs::MediaSample& pushed);

    /// For uncompressed video that a seek trims: where the input ends, as the output times it (see
    /// `Filter::endInputAt`).
    void endInputAt(double seconds) { on_screen_.endInputAt(seconds); }
    /// For PCM that is read as it is: see `Filter::fillPausesUntil`.
    void fillPausesUntil(double seconds) { gap_filler_.fillPausesUntil(seconds); }

    /// Nothing more is read. A sample that waits here still goes on.
    void end() { ended_ = true; }
    /// For a job that stops early: each stream is read on to `stop_time`, in the times of `time`, which another
    /// stream of the input may have reached before it, and then ends once the pictures read are whole in the order
    /// in which they are shown. Those shown before the latest one read come behind it in the order of decoding, and
    /// are still read, so that the stream doesn't end on a reference picture with a hole in front of it.
    void endOnceShownInFull(double stop_time);
    /// Moves the stop time of `endOnceShownInFull` on to `stop_time`, where that is later: a stream read to where
    /// another's last picture ends.
    void readOnTo(double stop_time);
    /// Moves the stop time of `endOnceShownInFull` back to `stop_time`, where that is earlier: decoded sound that
    /// ends with pictures which end before it.
    void endReadingBy(double stop_time);
    /// After a stop, whether the stream reads on past the stop time, as far as a multiplexer waits for a stream to
    /// begin, because nothing that it has read is presented yet.
    void readOnForAFirstSample(bool reads_on) { reads_on_for_a_first_sample_ = reads_on; }
    bool readsOnForAFirstSample() const { return reads_on_for_a_first_sample_; }
    /// From now on the stop time stays where it is: PCM that is read is cut there, and coded sound that is not
    /// `decoded` ends with the packet that ends nearest to it.
    void cutAtTheStop(bool decoded);
    /// The stop time of `endOnceShownInFull` in the times of the samples that `read` gives.
    double stopTime() const { return read_to_ - time_offset_; }
    /// Where the samples read so far end, the latest of them, in the times of `time`: a picture lasts a frame period,
    /// sound as long as the clock counts it. None before a sample is read.
    std::optional<double> endOfRead() const { return end_of_read_; }
    bool hasEnded() const { return ended_; }

private:
    void findDemuxedStream(const codecs::StreamInfo& pin_info);
    /// Takes where the presentation ends, once the demultiplexer has found it, where it didn't know it at the opening.
    void findPresentedEnd();
    /// Moves a stream without a demultiplexer to its first unit that starts at `seconds` less `lead` or after it. A
    /// seek time at or beyond the end fails, as in a container.
    void skipUnitsBefore(double seconds, double lead);
    ReadResult readUnit(Filter* next, bool ahead);
    ReadResult readPicture();
    void putConfigInFront();
    /// Whether a sample read after a stop starts before the stop time, with times that rise.
    bool isReadToTheStop(const codecs::MediaSample& sample);
    /// Uncompressed pictures that a seek trims keep the picture on screen at the start, as decoded ones do
    /// (`PictureOnScreen`).
    bool keepsPictureOnScreen() const;
    /// Whether the stream is PCM whose times stand up to a packet off its bytes, either way.
    bool readsSoundTimedWithinAPacket() const {
        return input_->demuxer() && audio_ && audio_->streamType() == StreamType::Lpcm &&
               input_->demuxer()->timesSoundWithinAPacket(stream_index_);
    }
    /// Puts the picture on screen in front of the sample, the first from the start on, where that one comes late.
    void showPictureOnScreenBefore();
    /// Drained: shows the picture on screen until the input ends, again each period. False once there is none.
    bool showPictureOnScreenToTheEnd();
    /// Puts a showing of the picture on screen in the sample.
    void show(const PictureOnScreen::Showing& showing);
    /// Fails where the container says at the end of a pushed stream that the stream can't be had.
    void refuseUnreadStream() const;
    /// Fails by a read or a seek (`code`) that the input's stream refused, where it stood.
    /// `thrown` is what the stream threw, where it did.
    [[noreturn]] void failByStream(int code, const Stream& stream, const std::string& thrown = {}) const;
    /// "a sample pushed to input #N", for the refusals.
    std::string pushedSample() const;
    void refusePartPictures(const codecs::MediaSample& sample) const;
    void refuseCutPictures(const codecs::MediaSample& sample) const;

    std::shared_ptr<Input> input_;
    Ref<codecs::StreamInfo> info_;
    /// `info_` as either kind, or null: found once, as a cast that looks through the classes runs for every sample.
    const codecs::VideoStreamInfo* video_ = nullptr;
    const codecs::AudioStreamInfo* audio_ = nullptr;
    int stream_index_;
    Ref<codecs::MediaBuffer> decoder_config_;
    Ref<codecs::Codec> headers_reader_;
    int unit_size_ = 0;                  ///< The bytes of one sample, where there is no demultiplexer to tell.
    Ref<codecs::MediaBuffer> pictures_;  ///< Those of a picture file that are still to be read.
    /// For the frames of an uncompressed file, from the first read on.
    /// Shared with the encoder behind that tells when to read on, for as long as this lives.
    std::shared_ptr<ReadAhead> read_ahead_;
    std::vector<Ref<codecs::MediaBuffer>> buffers_;  ///< Those that units were read into, but by `read_ahead_`.
    bool has_read_unit_ = false;
    /// Where the first unit after a seek starts, counted from where the stream's output starts: it counts the times of
    /// the units.
    std::optional<double> first_unit_time_;
    /// After a seek, the bytes that the stream has to hold beyond those read before it reaches the unit at the seek
    /// time, where nothing but reading can tell that it does: a stream that ends first was sought beyond its end.
    std::optional<int64_t> unread_before_seek_unit_;
    /// Whether the seek time lies inside the unit before that one: a stream that ends with it was sought within it.
    bool seek_inside_unit_ = false;
    /// Of uncompressed pictures whose first after a seek is the one on screen at its start: how long that one is
    /// shown, up to the next, from which the units count on.
    std::optional<double> on_screen_until_;
    std::optional<double> next_unit_time_;
    /// Of a stream that can't tell its size, the picture on screen at the start, in case none comes from then on,
    /// and until when it is shown then.
    std::vector<uint8_t> kept_on_screen_;
    double kept_until_ = 0;
    Ref<codecs::MediaSample> sample_;
    StreamClock clock_;
    double decode_delay_ = 0;  ///< Of the last sample, as its container tells it
    std::optional<double> first_decoding_time_;
    bool has_read_headers_ = false;
    /// Keeps the PCM that a demultiplexer reads continuous, as a decoder's sound is kept.
    AudioGapFiller gap_filler_{AudioGapFiller::Overlap::kKept};
    /// Of sound from a container: for a decoder, or for a copy once the stream is copied.
    std::optional<CodedSoundTimes> coded_sound_times_;
    double time_offset_ = 0;
    double trim_ = 0;
    /// Of `setOutputStart`, after `time_offset_`.
    double output_start_ = 0;
    double told_from_ = 0;
    PictureOnScreen on_screen_;
    std::optional<double> skip_before_;
    bool skips_leading_pictures_ = false;
    std::optional<double> first_shown_;  ///< Of the first picture, while those shown before it are left out.
    bool mends_from_key_ = false;        ///< Until the first picture creates `picture_mend_`
    std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t>)> picture_mend_;
    double lead_in_ = 0;
    std::string language_;
    kvx::DisplayMatrix display_matrix_;
    std::optional<kvx::ColourDescription> colour_;
    bool lead_in_is_noted_ = false;
    bool variable_frame_rate_ = false;
    bool changes_coding_ = false;
    uint64_t presented_pictures_ = 0;
    std::vector<uint8_t> header_frame_;
    std::optional<double> presented_start_;
    std::optional<double> presented_end_;
    /// The demultiplexer may tell `presented_end_` late, and each sample read looks whether it has.
    bool looks_for_presented_end_ = false;
    bool found_presented_end_ = false;
    std::optional<double> stream_start_;
    bool decoded_past_end_ = false;
    /// The latest start of a coded picture read, in the demultiplexer's times.
    std::optional<double> latest_picture_;
    bool ends_once_shown_in_full_ = false;
    static constexpr int kMostPicturesShownAhead = 16;
    int read_after_stop_ = 0;  ///< Samples read since the job stopped.
    double read_to_ = 0;       ///< The stop time, in the demultiplexer's times.
    double latest_read_to_the_stop_ = 0;
    std::optional<double> end_of_read_;
    bool cuts_at_stop_ = false;
    bool reads_on_for_a_first_sample_ = false;
    bool ends_with_packet_nearest_stop_ = false;
    bool stamps_untimed_stream_ = false;
    bool has_pushed_ = false;
    bool rest_is_due_ = false;  ///< The next pushed sample may start where the last did.
    bool last_lasted_ = false;  ///< The last pushed sample said, by its times or its frames, that it lasts.
    bool prepends_config_ = false;
    bool ended_ = false;
    std::optional<codecs::CodingChange> coding_change_;
};

}  // namespace kovix::corvana
