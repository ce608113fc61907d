// A block in the middle of a chain: a decoder, an encoder or a filter, with the sample that it fills.
#pragma once

#include <algorithm>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/codec.h"
#include "api/picture_ends.h"
#include "engine/picture_on_screen.h"
#include "engine/stream_clock.h"
#include "engine/told_lead.h"

namespace kovix::corvana {

enum class BlockKind {
    kDecoder,
    kEncoder,
    kConverter,        ///< Between two forms of uncompressed audio or video.
    kBitstreamFilter,  ///< Between two framings of a coded stream.
};

class Filter {
public:
    /// Keeps copies of the descriptions. `converts_frame_rate`: a converter that puts pictures on a grid of the
    /// output's rate, repeating or leaving out what it must.
    Filter(BlockKind kind, Ref<codecs::Codec> codec, Ref<codecs::CodecParams> params,
           const codecs::StreamInfo& input_info, const codecs::StreamInfo& output_info,
           bool converts_frame_rate = false);

    BlockKind kind() const { return kind_; }
    bool convertsFrameRate() const { return converts_frame_rate_; }
    const codecs::StreamInfo& inputInfo() const { return *input_info_; }
    /// What the blocks behind this one were built for.
    const codecs::StreamInfo& outputInfo() const { return *output_info_; }

    /// For the codecs that choose details of their output themselves: asks for them by a trial `open`. A video
    /// encoder's rate holds for its input as well, where it chooses one, and so does the display aspect that it
    /// states, where `takes_display_ratio`.
    void learnOutputFromCodec(bool takes_display_ratio = false);
    /// Fails with the codec's own refusal, where a trial `open` shows that it refuses its streams.
    void failIfRefused();
    void setMetadata(codecs::Metadata* metadata) { codec_->setMetadata(metadata); }
    /// Drops what comes out before this time, and makes the rest start at 0. After a seek, the output presents from
    /// `sought_from` on, in the times after the cut (see `PictureOnScreen::presentFrom`).
    void trimOutputAt(double seconds, std::optional<double> sought_from) {
        time_offset_ = seconds;
        sought_ = sought_from.has_value();
        presented_from_ = sought_from.value_or(0);
        on_screen_.presentFrom(presented_from_);
    }
    /// For a decoder: makes its output `seconds` earlier, and drops what would then come before the start. After a
    /// seek the output is not the start of the stream, and what would come before 0 precedes the seek time.
    void skipLeadIn(double seconds, bool from_start) {
        lead_in_ = seconds;
        if (!from_start) lead_in_end_ = seconds;
    }
    /// For a decoder that skips a lead-in: the lead-in ends at this time of its input, wherever its first output
    /// starts. After a seek it ends there too where that is later than 0, as in a track that the container holds back.
    void startPresentationAt(double seconds) {
        if (lead_in_ > 0) lead_in_end_ = std::max(lead_in_end_.value_or(seconds), seconds);
    }
    /// Where a copy of the stream ended at `end`, and this block codes it anew from there on: a decoder joins its sound
    /// to the copied sound, as `overlaps` judged that; an encoder times its packets by what they present, behind its
    /// lead-in, and leaves out those that would present what the copied sound covers.
    void goOnBehindCopy(double end, const SoundOverlaps& overlaps);
    /// For a decoder: its stream begins at this time of its input (see `Codec::startStreamAt`).
    void startStreamAt(double seconds) { codecs::start_stream_at(*codec_, seconds); }
    /// For a decoder whose input a seek moved `seconds` into the stream: its sound follows what the seek passed over.
    void followSoundPassedOver(double seconds) { gap_filler_.followPassedOver(seconds); }
    /// For a decoder of sound: the pictures of its input last until `seconds`, as its output times it, so that sound
    /// which pauses before then is silent through the pause.
    void fillPausesUntil(double seconds) { gap_filler_.fillPausesUntil(seconds); }
    /// Whether it holds decoded sound back behind silence that it gives out in pieces.
    bool fillsPause() const { return gap_filler_.holds(); }
    /// For a decoder that takes over from `former` where the coding changes: its sound goes on behind the former's.
    void goOnBehind(const Filter& former) { gap_filler_ = former.gap_filler_; }
    /// For a decoder of video: passes over the pictures that a player would (`PictureTurns`).
    void presentPicturesInTurn() { picture_turns_.emplace(); }
    /// For the decoder at the start of a chain whose input tells no lead-in and no end: takes those that its stream
    /// tells as it decodes it (see `CodecBase::leadToldByStream`), before its first output goes on. It skips the
    /// lead-in as `skipLeadIn` does from the start, unless it `keeps_lead_in`, and drops what follows the lead-out.
    void takeLeadToldByStream(bool keeps_lead_in) {
        takes_told_lead_ = true;
        keeps_told_lead_in_ = keeps_lead_in;
    }
    /// The lead-in that the stream told and the decoder keeps, once, from its first output on: none before it, where it
    /// skips it, and once taken.
    std::optional<double> takeKeptLeadIn() { return std::exchange(kept_lead_in_, std::nullopt); }
    /// For a decoder: drops what its output holds from this time on, as the input times it.
    void endPresentationAt(double seconds) { presented_end_ = seconds; }
    /// The same, where that ends it earlier than before.
    void endPresentationBy(double seconds) { presented_end_ = std::min(presented_end_.value_or(seconds), seconds); }
    /// For a decoder of video: where the file that its input comes from ends, as its output times it. Behind the end
    /// of the pictures, where the sound goes on, the picture on screen at the start stays there until then, as a
    /// player holds it.
    void endInputAt(double seconds) { on_screen_.endInputAt(seconds); }
    /// That end as this block's output times it, after the lead-in that it skips and the start that it trims. Where it
    /// lies before the start, the picture on screen there lasts until the input's end.
    std::optional<double> presentedEndOfOutput() const {
        if (!presented_end_) return std::nullopt;
        const double offsets = shiftOfOutput();
        const std::optional<double> input_end = on_screen_.inputEnd();
        if (input_end && *presented_end_ <= offsets) return std::max(*input_end, *presented_end_ - offsets);
        return *presented_end_ - offsets;
    }
    /// An open encoder's delay, and once drained its padding.
    double leadIn() const { return codecs::lead_in_of(*codec_); }
    double leadOut() const { return codecs::lead_out_of(*codec_); }
    /// A decoder's: the matrix that its coding fixes, if it does.
    std::optional<uint16_t> matrixOfCoding() const { return codecs::matrix_of_coding(*codec_); }
    void open();

    /// An encoder's next header, which it has from the start. False once it has none left.
    bool takeHeader();
    /// One call of the codec; null drains it. Answers whether there was output, even if trimming has left none of it.
    /// Without output, some or all of the input is gone afterwards. `next`, the block that takes the output, may lend
    /// the buffer for it.
    bool process(codecs::MediaSample* input, Filter* next);
    /// Holds data while the next block has not taken all of it.
    codecs::MediaSample& sample() const { return *sample_; }
    /// For an encoder: the buffer that it lends for its next frame, where a block before it that makes frames laid out
    /// as `made` describes, of `size` bytes, may make that frame in it. Null where it lends none or takes frames of
    /// another layout. With `another`, a buffer beyond those lent, for the frame after them.
    codecs::MediaBuffer* bufferLentFor(const codecs::StreamInfo& made, int size, bool another = false);
    /// For an encoder that lends its buffers: has `taken` called once it has taken a frame and before it codes it,
    /// from when on a buffer lent with `another` may be one that the frames before held. False where it never calls.
    bool whenInputTaken(std::function<void()> taken) { return codecs::when_input_taken(*codec_, std::move(taken)); }

    /// Whether, drained, it shows the picture that it holds to the input's end again (see `endInputAt`).
    bool showsPictureAgain() const { return on_screen_.showsAgain(); }
    /// What a decoder really gives, which may differ from `outputInfo` and may change in mid-stream.
    const codecs::StreamInfo& decodedInfo() const { return *decoded_info_; }
    /// Whether a decoder of pictures holds coded ones that it has not given out yet, as one that reorders them does.
    /// More than a picture buffer holds are not waiting, but lost: pictures that it could not decode.
    bool holdsPictures() const { return held_pictures_ > 0 && held_pictures_ <= kMostPicturesHeld; }
    /// Fails for a decoder that has been given data and has made nothing of it.
    void requireOutputOfInput(std::string_view stream) const;
    /// For a decoder: the input stream that it decodes, as "Input #0 stream #1 (audio AAC)", which leads its failures,
    /// as the decoder's own reason names no stream.
    void nameDecodedStream(std::string title) { decoded_stream_ = std::move(title); }
    /// For a converter: the streams between which it converts, as "Input #0 stream #1 (audio AAC) to output #0",
    /// which leads its failures, as a job may convert several streams alike.
    void nameConversion(std::string title) { conversion_ = std::move(title); }
    /// For an encoder: the output stream that it codes, as "Output #1 stream #0 (audio AAC)", which follows the cause
    /// of its failures, as the encoder names its coding and settings but not which of a job's streams they are.
    void nameEncodedStream(std::string title) { encoded_stream_ = std::move(title); }

    bool format_changed = false;  ///< The blocks behind this decoder are not yet set up for `decodedInfo`.
    bool adapts_decoder = false;  ///< This block turns a decoder's `decodedInfo` into its `outputInfo`.
    bool ended = false;           ///< Drained, with no more input to come.

private:
    /// What the codec asks for, or 0 when it provides its own. Fails when it does neither.
    int outputBufferSize() const;
    void prepareOutput(Filter* next);
    bool takesBufferLentBy(Filter& next);
    bool isFatalBlockError(bool succeeded, bool draining) const;
    /// The codec's failure, led by the stream that a decoder decodes, or by the streams between which the block
    /// converts.
    ErrorInfoImpl codecFailure() const;
    void noteDecodedFormat();
    /// A decoded picture ends as its coded one did, or else after a period of the stream's rate, as a container that
    /// states only a rate says: what tells how long the last one lasts.
    void endDecodedPicture();
    /// For an encoder behind a copy: see `goOnBehindCopy`.
    void placeBehindCopy();
    /// What follows the codec's output in the sample: the cuts at the start and the end, the joins of sound, the
    /// pictures shown in turn and the picture on screen at the start.
    bool presentOutput(codecs::MediaSample* input);
    /// For a decoder that takes the lead that its stream tells: holds the output in the sample back as `ToldLead` asks,
    /// and puts in it the one that goes on instead, if any. False where none does. `ended`: drained.
    bool passToldLead(bool ended);
    /// Drops what precedes the lead-in's end and what follows the presented end. True where the end took all of it.
    bool dropLeadIn();
    /// Where the cuts at the start leave off, in the times that the decoder gives: the lead-in's end, and the time that
    /// a seek trims to behind the lead-in, or where the output presents from, where copied sound starts it earlier.
    /// None where nothing is cut.
    std::optional<double> startCut() const;
    /// Seconds by which the output's times are earlier than the decoder's.
    double shiftOfOutput() const { return std::max(lead_in_, 0.0) + std::max(time_offset_, 0.0); }
    /// Of decoded pictures by their rate; half a second where the rate isn't known.
    double picturePeriod() const;
    /// Notes a coded picture that the decoder is given, which it shows before the start's cut.
    void noteFedPicture(const codecs::MediaSample& picture);
    /// Whether the start's cut is a seek's, not the end of a lead-in that lies later, as where the seek time falls
    /// within the wait before a track that an edit starts late.
    bool cutBySeek() const;
    /// Keeps a decoded picture that the start's cut would leave out, as the one on screen there. True where it did.
    bool holdPictureBeforeStart();
    /// Shows the picture on screen at the start where no picture from the start on comes (see
    /// `PictureOnScreen::showToTheEnd`). False where there is none, or it has been shown until its end.
    bool showPictureToTheEnd(std::optional<double> until);
    /// Puts a showing of the picture on screen in the sample.
    void show(const PictureOnScreen::Showing& showing);
    /// Moves the sample's data into a sample of its own, which a buffer that no codec keeps goes with; the codec's own
    /// is copied. `reused`, if any, is a sample that nobody else holds, which takes the data in place of a new one.
    Ref<codecs::MediaSample> takeSample(Ref<codecs::MediaSample> reused = nullptr);

    BlockKind kind_;
    bool converts_frame_rate_;
    Ref<codecs::Codec> codec_;
    Ref<codecs::CodecParams> params_;
    Ref<codecs::StreamInfo> input_info_;
    Ref<codecs::StreamInfo> output_info_;
    Ref<codecs::StreamInfo> decoded_info_;
    Ref<codecs::MediaSample> sample_;
    std::string decoded_stream_;
    std::string conversion_;
    std::string encoded_stream_;
    bool holds_lent_buffer_ = false;                 ///< The sample's buffer is one that the encoder behind lent.
    std::vector<Ref<codecs::MediaBuffer>> buffers_;  ///< Those that the samples were made in.
    bool has_had_input_ = false;
    bool has_given_output_ = false;
    /// The frames of an H.264 picture buffer (ISO/IEC 14496-10 A.3.1), and a few that decoding threads keep in flight.
    static constexpr int kMostPicturesHeld = 16 + 8;
    int held_pictures_ = 0;  ///< Coded pictures taken less decoded ones given, by a decoder of pictures
    StreamClock output_clock_;
    double time_offset_ = 0;
    bool sought_ = false;        ///< The start is a seek's
    double presented_from_ = 0;  ///< In the times after the cut
    double lead_in_ = 0;
    std::optional<double> lead_in_end_;  ///< Where the lead-in ends, once the first output has told its start.
    std::optional<double> presented_end_;
    bool takes_told_lead_ = false;
    bool keeps_told_lead_in_ = false;
    bool has_asked_told_lead_ = false;
    std::optional<ToldLead> told_lead_;
    std::optional<double> kept_lead_in_;
    PictureOnScreen on_screen_;
    /// Of the coded pictures given to the decoder that it shows before the start, the latest: a picture decoded before
    /// it isn't the one on screen, and isn't kept, which would cost a copy of each.
    std::optional<double> latest_fed_before_start_;
    AudioGapFiller gap_filler_{AudioGapFiller::Overlap::kDropped};
    std::optional<double> copy_end_;    ///< For an encoder behind a copy: where the copy ended
    std::optional<double> copy_shift_;  ///< Seconds by which its packets are timed earlier, from the first one kept
    std::optional<PictureTurns> picture_turns_;
    codecs::PictureEnds picture_ends_;  ///< Of a decoder of video: of its coded pictures
};

using Filters = std::list<Filter>;

}  // namespace kovix::corvana
