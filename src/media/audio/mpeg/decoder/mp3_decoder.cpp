/*
 * Turns a caller's stream of bytes into PCM, one frame per call. A call passes over a leading tag,
 * searches for a header, has the layer's decoder fill `pcm_`, and interleaves that into the output
 * or writes silence. The last delivered header steers the next search and answers the queries
 * about format and duration. The input moves on as bytes are used up, so after a request for more
 * the caller goes on from what is left. Init must succeed before anything is decoded.
 */
#include "media/audio/mpeg/decoder/mp3_decoder.h"

#include <algorithm>

#include "media/audio/frame_clock.h"
#include "media/audio/id3_skipper.h"
#include "media/audio/mpeg/decoder/layer12_decoder.h"
#include "media/audio/mpeg/decoder/layer3_decoder.h"
#include "media/audio/mpeg/headers/description.h"
#include "media/audio/mpeg/headers/info_header.h"
#include "media/audio/pcm_output.h"

namespace kvx {

using namespace mpa;

namespace {

using Outcome = FrameSearch::Outcome;
using Result = LayerDecoder::Result;

constexpr int kInputUnitBytes = 4096;
// Bounds a frame of the most channels and the most samples; GetInfo reports it in bytes, at two
// per sample.
constexpr int kMaxOutputSamples = kMaxChannels * kMaxFrameSamples;

}  // namespace

// Holds everything that lasts between calls. It exists from a successful Init to Close, so a null
// `stream_` means not initialized.
class MP3Decoder::Stream {
public:
    // The setting is inverted here: `lfe_mode` 0 asks for the filter, 1 for the bare zeros.
    explicit Stream(const MP3DecoderParams& params)
        : filter_lfe_(params.lfe_mode == 0), check_next_header_(params.check_next_header) {}

    Status decode(MediaData& in, MediaData& out) {
        // `last_` outlives a Reset, so a tag is looked for just until the first frame has been
        // delivered, not after a seek.
        if (!last_) {
            const std::optional<size_t> tag_bytes = id3_.tag_bytes(in.Data());
            if (!tag_bytes) return Status::kNeedMoreInput;
            in.AdvanceData(static_cast<ptrdiff_t>(*tag_bytes));
        }
        // Another turn follows a header frame or a false sync; all other ways out return.
        for (;;) {
            if (in.DataSize() == 0) return Status::kNeedMoreInput;
            const FrameSearch search =
                mp3_find_frame_header(in.Data(), last_, check_next_header_, free_format_size_, input_ended_);
            // The junk goes even if the search ends without a frame, so the next call doesn't scan
            // it again.
            in.AdvanceData(static_cast<ptrdiff_t>(search.junk));
            if (search.outcome == Outcome::kIncomplete) return Status::kNeedMoreInput;
            if (search.outcome == Outcome::kNoHeader) return Status::kNoSync;

            const bool found = search.outcome == Outcome::kFound || search.outcome == Outcome::kDamaged;
            // The frame of an "Xing", "Info" or "VBRI" header in front of the stream holds no sound, and no time.
            if (search.outcome == Outcome::kFound && frame_count_ == 0 &&
                is_header_frame(search.frame.header, search.frame.bytes)) {
                note_header_frame(search.frame.header, search.frame.bytes);
                // Neither `last_` nor `frame_count_` changes here, so the frame behind this one
                // still counts as the first.
                in.AdvanceData(std::ssize(search.frame.bytes));
                continue;
            }
            // Other outcomes bring no header, and the last frame's stands in; the search may give
            // them only once `last_` is set.
            const FrameHeader header = found ? search.frame.header : *last_;
            // Checked before decoding, so that a refusal leaves the frame in the input and the
            // decoder's state untouched. The caller can repeat the call with a larger buffer.
            if (!has_room(out, header)) return Status::kBufferTooSmall;
            const Result result = search.outcome == Outcome::kFound     ? decoder_for(header).decode(search.frame, pcm_)
                                  : search.outcome == Outcome::kDamaged ? decoder_for(header).conceal(search.frame)
                                                                        : Result::kDamaged;
            // Only now is it known whether a first frame has the multichannel extension.
            if (!has_room(out, header)) {
                // This decoder has already taken in the frame that the next call will offer again,
                // so a new one must begin with it.
                decoder_.reset();
                return Status::kBufferTooSmall;
            }
            // One byte is enough to leave a false sync behind; without it the loop would find the
            // same place forever.
            in.AdvanceData(found && result != Result::kFalseSync ? std::ssize(search.frame.bytes) : 1);
            // The size is kept without padding because that varies from frame to frame: 418 bytes
            // with one of padding are kept as 417. A frame of a stated bit rate sets it back to 0.
            if (found && result != Result::kFalseSync)
                free_format_size_ = header.is_free_format() ? search.frame.bytes.size() - header.padding_size() : 0;
            // A frame whose main data began in frames before the stream's start can't be heard, but it lasts: silence
            // keeps its place, as a damaged frame's, where the stream begins with it and no time tells where it was.
            if (result != Result::kFalseSync) {
                deliver(header, result == Result::kDecoded, in, out);
                return Status::kOk;
            }
        }
    }

    // `last_` and `free_format_size_` stay, so the search still holds to the known format. The
    // count at 0 lets a header frame be recognized again, and makes describe() and duration()
    // start over.
    void reset() {
        decoder_.reset();
        clock_ = {};
        frame_count_ = 0;
        input_ended_ = false;
        told_lead_.reset();
    }

    const std::optional<MP3Decoder::ToldLead>& told_lead() const { return told_lead_; }

    void end_input() { input_ended_ = true; }

    /// False before the first frame.
    bool describe(AudioCodecParams& params) const {
        // The count is asked and not `last_`, which may still hold a frame from before a Reset.
        if (frame_count_ == 0) return false;
        const uint32_t base_mask = last_->channels() == 1 ? uint32_t{kFrontCenter} : kFrontLeft | kFrontRight;
        params.output =
            pcm_record(channels(*last_), last_->sample_rate(), layout() ? layout()->channel_mask() : base_mask);
        // The input record starts as a copy of the output's, and then the fields in which the
        // coded stream differs are replaced.
        params.input = params.output;
        params.input.bit_rate = last_->bit_rate();
        params.input.bits_per_sample = 0;
        params.input.stream_type = stream_type_of(*last_);
        params.frame_count = frame_count_;
        params.profile = last_->is_lsf() ? 2 : 1;
        params.level = last_->layer;
        return true;
    }

    // Reckons all frames in the format of the last: 100 frames of 1152 samples at 44100 Hz give
    // about 2.61 s. The leading 1.0 makes the whole product floating, so it neither overflows an
    // int nor loses the fraction.
    double duration() const {
        return last_ ? 1.0 * frame_count_ * last_->samples_per_frame() / last_->sample_rate() : 0;
    }

private:
    // The pointer belongs to `decoder_` and must not be kept across its replacement.
    const McHeader* layout() const { return decoder_ ? decoder_->multichannel_layout() : nullptr; }
    int channels(const FrameHeader& header) const { return layout() ? layout()->channels() : header.channels(); }
    bool has_room(const MediaData& out, const FrameHeader& header) const {
        return has_room_for_pcm(out, channels(header), header.samples_per_frame());
    }

    LayerDecoder& decoder_for(const FrameHeader& header) {
        // A stream that goes on in another format starts afresh: its tables and its reservoir are the new format's.
        if (!decoder_ || !header.continues(*decoder_stream_)) {
            // Set together with `decoder_`, so the test above may dereference it once a decoder
            // exists.
            decoder_stream_ = header;
            if (header.layer == 3)
                decoder_ = std::make_unique<Layer3Decoder>();
            else
                decoder_ = std::make_unique<Layer12Decoder>(filter_lfe_);
        }
        return *decoder_;
    }

    /// The encoder's tag behind the stream's header tells what of the sound decoded is none.
    void note_header_frame(const FrameHeader& header, ByteSpan frame) {
        const std::optional<InfoHeader> info = parse_info_header(header, frame);
        // A header frame without a usable tag leaves `told_lead_` as it was.
        if (const std::optional<TaggedLead> lead = info ? tagged_lead(*info) : std::nullopt)
            told_lead_ = MP3Decoder::ToldLead{*lead, header.sample_rate()};
    }

    void deliver(const FrameHeader& header, bool sound, MediaData& in, MediaData& out) {
        const int count = channels(header), samples = header.samples_per_frame();
        if (sound) {
            // The base channels stand in their own order; a multichannel layout replaces them with
            // its channels in mask order. For mono the second plane is set but cut off by
            // first(count).
            std::array<const float*, kMaxChannels> planes = {pcm_[0].data(), pcm_[1].data()};
            if (layout())
                std::ranges::transform(layout()->channels_in_mask_order(), planes.begin(),
                                       [this](int ch) { return pcm_[ch].data(); });
            // Emptied first, so that the samples are appended at the start of the buffer.
            out.SetDataSize(0);
            append_pcm<kMaxOutputSamples>(out, std::span(planes).first(count), samples);
        } else {
            set_silent_pcm(out, count, samples);
        }
        clock_.stamp(in, out, samples, header.sample_rate());
        // Set here alone, so a false sync or a header frame never becomes the pattern for later
        // searches.
        last_ = header;
        ++frame_count_;
    }

    bool filter_lfe_;
    bool check_next_header_;
    Id3Skipper id3_;
    std::optional<FrameHeader> last_;
    size_t free_format_size_ = 0;  ///< Of the last frame, without its padding slot, if it was of the free format
    std::unique_ptr<LayerDecoder> decoder_;
    std::optional<FrameHeader> decoder_stream_;  ///< what `decoder_` was made for
    FramePcm pcm_{};
    FrameClock clock_;
    int frame_count_ = 0;
    bool input_ended_ = false;
    std::optional<MP3Decoder::ToldLead> told_lead_;
};

// Both are defined here because the unique_ptr needs the complete Stream to destroy it.
MP3Decoder::MP3Decoder() = default;
MP3Decoder::~MP3Decoder() = default;

Status MP3Decoder::Init(BaseCodecParams* params) {
    // Closing first means that a failed Init leaves no earlier stream in use.
    Close();
    // Parameters of another type fall back to the defaults.
    const MP3DecoderParams* given = MP3DecoderParams::DynamicCast(params);
    const MP3DecoderParams settings = given ? *given : MP3DecoderParams{};
    if (settings.lfe_mode > 1 || settings.check_next_header > 1) return Status::kInvalidParams;
    if (AudioCodec::Init(params) != Status::kOk) return Status::kAllocationFailed;
    stream_ = std::make_unique<Stream>(settings);
    return Status::kOk;
}

Status MP3Decoder::ProcessFrame(MediaData* in, MediaData* out) {
    // The buffers are tested before the stream, so a null one is reported even without Init.
    if (!in || !in->DataStart() || !out || !out->DataStart()) return Status::kNullPointer;
    return stream_ ? stream_->decode(*in, *out) : Status::kNotInitialized;
}

Status MP3Decoder::GetInfo(BaseCodecParams* params) {
    if (!params) return Status::kNullPointer;
    if (!stream_) return Status::kNotInitialized;
    // The sizes are filled in before the format is asked for, so they hold even when the answer is
    // kNothingDecoded. Parameters that aren't AudioCodecParams get kOk at once.
    params->suggested_input_size = kInputUnitBytes;
    params->suggested_output_size = kMaxOutputSamples * sizeof(int16_t);
    AudioCodecParams* audio = AudioCodecParams::DynamicCast(params);
    return !audio || stream_->describe(*audio) ? Status::kOk : Status::kNothingDecoded;
}

Status MP3Decoder::Close() {
    stream_.reset();
    return AudioCodec::Close();
}

Status MP3Decoder::Reset() {
    if (!stream_) return Status::kNotInitialized;
    stream_->reset();
    return Status::kOk;
}

Status MP3Decoder::EndInput() {
    if (!stream_) return Status::kNotInitialized;
    stream_->end_input();
    return Status::kOk;
}

std::optional<MP3Decoder::ToldLead> MP3Decoder::told_lead() const {
    return stream_ ? stream_->told_lead() : std::nullopt;
}

Status MP3Decoder::GetDuration(float& seconds) {
    if (!stream_) return Status::kNotInitialized;
    seconds = static_cast<float>(stream_->duration());
    return Status::kOk;
}

}  // namespace kvx
