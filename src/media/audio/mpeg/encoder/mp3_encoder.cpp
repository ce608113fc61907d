/*
 * Wraps the encoders of all three layers as a codec that takes interleaved 16-bit samples and
 * gives whole frames. Init() builds a Stream, which holds everything that belongs to one run, and
 * Close() drops it. ProcessFrame() passes one frame of input to the layer's encoder and then asks
 * for a finished frame, which may belong to earlier input; start times wait in a queue until their
 * frames come out. At the end the caller passes no input, again and again, until kEndOfStream.
 */
#include "media/audio/mpeg/encoder/mp3_encoder.h"

#include <cstring>
#include <deque>

#include "media/audio/mpeg/encoder/layer12/layer12_encoder.h"
#include "media/audio/mpeg/encoder/layer3/layer3_encoder.h"
#include "media/audio/mpeg/headers/description.h"
#include "media/audio/pcm_output.h"

namespace kvx {

using namespace mpa;

struct MP3Encoder::Stream {
    explicit Stream(const EncoderSetup& checked) : setup(checked) {
        // The encoder gets the member, not the argument: Layer3Encoder keeps a reference to it, so
        // the setup has to live as long as the encoder.
        if (setup.header.layer == 3)
            encoder = std::make_unique<Layer3Encoder>(setup);
        else
            encoder = std::make_unique<Layer12Encoder>(setup);
    }

    int channels() const { return static_cast<int>(setup.input_channels.size()); }
    int input_rate() const { return setup.header.sample_rate() >> setup.upsample_shift; }
    // With a shift of 1, a frame of 1152 samples takes 576 from the input. The rate is halved as
    // well, so the duration of the frame stays the same.
    int input_samples() const { return setup.header.samples_per_frame() >> setup.upsample_shift; }
    size_t input_bytes() const { return channels() * input_samples() * sizeof(int16_t); }
    double frame_seconds() const { return static_cast<double>(input_samples()) / input_rate(); }
    size_t max_frame_bytes() const {
        // At a variable rate any frame may turn out as large as the highest rate allows.
        return padded_frame_size_at(setup.header, setup.vbr ? kMaxBitrateIndex : setup.header.bitrate_index);
    }

    /// To raise the rate, the samples are spread out between zeros; the encoders drop the subbands of the images.
    void split_channels(const uint8_t* interleaved) {
        const int spacing = 1 << setup.upsample_shift;
        for (int position = 0; position < channels(); ++position) {
            FrameSamples& channel = pcm[setup.input_channels[position]];
            for (int i = 0, count = input_samples(), step = channels(); i < count; ++i) {
                int16_t sample;
                // The input is a plain run of bytes that may not be aligned for int16_t, hence the
                // copy.
                std::memcpy(&sample, interleaved + (i * step + position) * sizeof sample, sizeof sample);
                // The factor makes up for the level lost to the zeros: at a spacing of 2, a sample
                // of 1000 becomes 2000 and 0. The places between are never written and keep their
                // initial zeros.
                channel[i * spacing] = static_cast<float>(sample * spacing);
            }
        }
    }

    void encode(MediaData& in) {
        split_channels(in.DataStart());
        encoder->encode(pcm);
        // A negative time means that none was given; the frame then follows directly on the one
        // before.
        start_times.push_back(in.StartTime() >= 0 ? in.StartTime() : next_time);
        next_time = start_times.back() + frame_seconds();
        in.AdvanceData(static_cast<ptrdiff_t>(input_bytes()));
        // What remains in the buffer now starts one frame later.
        in.SetTimeStamps(next_time);
        ++frame_count;
    }

    Status deliver(ByteSpan frame, MediaData& out) {
        // Times and frames are matched by order alone, so the encoder must give exactly one frame
        // for each one it was fed.
        out.SetTimeStamps(start_times.front(), start_times.front() + frame_seconds());
        start_times.pop_front();
        // Drops whatever the buffer held, so the output is always a single frame.
        out.SetDataSize(0);
        return out.Append(frame);
    }

    // Declared ahead of the encoder, so that it is also destroyed after it.
    const EncoderSetup setup;
    std::unique_ptr<LayerEncoder> encoder;
    FramePcm pcm{};
    std::deque<double> start_times;  ///< of the frames that are held back
    double next_time = 0;
    int64_t frame_count = 0;
};

MP3Encoder::MP3Encoder() = default;
// Stream is complete only in this file, so its owner has to be destroyed here.
MP3Encoder::~MP3Encoder() = default;

Status MP3Encoder::Init(BaseCodecParams* params) {
    const AudioCodecParams* audio = AudioCodecParams::DynamicCast(params);
    if (!audio) return Status::kNullPointer;
    // From here on, a failure leaves the encoder closed, even if it was running before.
    Close();

    const MP3EncoderParams* given = MP3EncoderParams::DynamicCast(params);
    MP3EncoderParams settings = given ? *given : MP3EncoderParams{};
    // Plain audio parameters bring only the common part; the MP3 settings then keep their
    // defaults.
    static_cast<AudioCodecParams&>(settings) = *audio;
    EncoderSetup setup;
    KVX_TRY(make_encoder_setup(settings, setup));
    if (AudioCodec::Init(params) != Status::kOk) return Status::kAllocationFailed;
    stream_ = std::make_unique<Stream>(setup);
    return Status::kOk;
}

Status MP3Encoder::ProcessFrame(MediaData* in, MediaData* out) {
    if (!out || !out->DataStart()) return Status::kNullPointer;
    if (!stream_) return Status::kNotInitialized;
    const bool draining = !in || !in->DataStart();
    if (!draining && in->DataSize() < stream_->input_bytes()) return Status::kNeedMoreInput;
    // Checked before encoding, so that a refused call consumes no input. The bytes already in the
    // buffer count as room, because deliver() discards them.
    if (out->DataSize() + out->FreeSpace().size() < stream_->max_frame_bytes()) return Status::kBufferTooSmall;

    if (!draining) stream_->encode(*in);
    const ByteSpan frame = stream_->encoder->take_frame(draining);
    // While feeding, the input has been consumed even though no frame came out yet.
    if (frame.empty()) return draining ? Status::kEndOfStream : Status::kNeedMoreInput;
    return stream_->deliver(frame, *out);
}

Status MP3Encoder::GetInfo(BaseCodecParams* params) {
    if (!params) return Status::kNullPointer;
    if (!stream_) return Status::kNotInitialized;
    const FrameHeader& header = stream_->setup.header;
    constexpr int kLayer3Margin = 1024;
    params->suggested_input_size = static_cast<int>(stream_->input_bytes());
    params->suggested_output_size = static_cast<int>(std::max(stream_->input_bytes(), stream_->max_frame_bytes())) +
                                    (header.layer == 3 ? kLayer3Margin : 0);
    if (AudioCodecParams* audio = AudioCodecParams::DynamicCast(params)) {
        // Both sides start out equal; the output then gets the coded rate, which is higher than
        // the input's if the samples are spread.
        audio->input = audio->output = pcm_record(stream_->channels(), stream_->input_rate(), 0);
        audio->output.sample_rate = header.sample_rate();
        audio->output.bit_rate = header.bit_rate();
        audio->output.stream_type = stream_type_of(header);
    }
    return Status::kOk;
}

Status MP3Encoder::Close() {
    stream_.reset();
    return AudioCodec::Close();
}

Status MP3Encoder::GetDuration(float& seconds) {
    if (!stream_) return Status::kNotInitialized;
    // Counts the frames taken in, including those that are still held back.
    seconds = static_cast<float>(static_cast<double>(stream_->frame_count) * stream_->frame_seconds());
    return Status::kOk;
}

bool MP3Encoder::IsBitrateSupported(int sample_rate, int layer, int bit_rate, int channels) const {
    std::optional<FrameHeader> header = header_for_sample_rate(sample_rate);
    if (!header || header->version == Version::kMpeg25 || layer < 1 || layer > 3) return false;
    header->layer = layer;
    // The rate is looked up in whole kbit/s, so 128500 counts as 128.
    return mpa_bitrate_index_lookup(*header, channels, bit_rate / 1000).has_value();
}

int MP3Encoder::DelayFrames() const {
    if (!stream_) return 0;
    const int frame_samples = stream_->setup.header.samples_per_frame();
    // Rounds up: a delay of 1633 samples at 1152 per frame gives 2784 / 1152 = 2 frames.
    return (stream_->encoder->delay() + frame_samples - 1) / frame_samples;
}

int MP3Encoder::DelayFrames(int64_t input_samples) const {
    if (!stream_) return 0;
    const int frame_samples = stream_->setup.header.samples_per_frame();
    // The delay counts samples at the coded rate, so the rest is raised to that rate too.
    const int rest = static_cast<int>(input_samples % stream_->input_samples()) << stream_->setup.upsample_shift;
    // The decoder gives the last input sample `delay` samples later, counted from the start of the input's last frame.
    const int through_last_frame = (rest == 0 ? frame_samples : rest) + stream_->encoder->delay();
    // With a delay of 1633 and frames of 1152, a full last frame needs 2784 / 1152 = 2 more
    // frames, but one of 100 samples only 1732 / 1152 = 1.
    return (through_last_frame - 1) / frame_samples;
}

double MP3Encoder::DelaySeconds() const {
    // Divides by the coded rate and not by the input's, because the delay is counted after the
    // samples are spread.
    return stream_ ? 1.0 * stream_->encoder->delay() / stream_->setup.header.sample_rate() : 0;
}

int MP3Encoder::FrameInputSamples() const {
    return stream_ ? stream_->input_samples() : 0;
}

}  // namespace kvx
