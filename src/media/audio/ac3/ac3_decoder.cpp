/*
 * Turns a byte stream into PCM, one syncframe per call. ProcessFrame() hands over to
 * Stream::decode(), which finds the sync word, waits until the whole frame is there and passes it
 * to decode_frame(); a header that can't be read yields silence instead. Stream holds what lasts
 * from frame to frame: the settings, the last headers, the decoder's state and the clock. It
 * exists from Init() to Close(), and calls that need it answer kNotInitialized outside that time.
 */
#include "media/audio/ac3/ac3_decoder.h"

#include <algorithm>
#include <limits>
#include <string>

#include "media/audio/ac3/frame_decoder.h"
#include "media/audio/frame_clock.h"
#include "media/audio/pcm_output.h"

namespace kvx {

using namespace ac3;

namespace {

// The longest frame has 640 kbit/s at 32 kHz: its 1536 samples last 48 ms, which makes 3840 bytes.
constexpr int kMaxFrameBytes = 3840;
constexpr int kMaxOutputSamples = kMaxChannels * kSamplesPerFrame;

// A NaN fails both comparisons, so it too leaves the setting alone.
template <typename T>
void take_if_within(T& setting, T value, T least, T most) {
    if (value >= least && value <= most) setting = value;
}

}  // namespace

struct AC3Decoder::Stream {
    SpeakerLayout layout() const { return SpeakerLayout::for_output(settings, bsi); }

    Status decode(MediaData& in, MediaData& out) {
        constexpr uint8_t kSyncBytes[] = {kSyncWord >> 8, kSyncWord & 0xFF};
        const ByteSpan window = in.Data();
        const auto found = std::search(window.begin(), window.end(), std::begin(kSyncBytes), std::end(kSyncBytes));
        if (found == window.end()) {
            // The bytes kept include the last one, which may be the first half of a sync word that
            // the next input completes.
            in.AdvanceData(std::max<ptrdiff_t>(0, std::ssize(window) - std::ssize(kSyncBytes)));
            return Status::kNoSync;
        }
        in.AdvanceData(found - window.begin());
        if (in.DataSize() < kSyncInfoSize) return Status::kNeedMoreInput;
        const std::optional<SyncInfo> sync_info = parse_sync_info(in.Data());
        // The header before stays in force if this one can't be read, because the silence still
        // needs a sample rate for its time stamp. Only the sync info is skipped then, so the next
        // search starts right behind it.
        sync = sync_info.value_or(sync);
        if (!sync_info) return replace_by_silence(in, kSyncInfoSize, out);
        if (in.DataSize() < sync.frame_size()) return Status::kNeedMoreInput;
        // Its sound, at a fraction of the rate that fscod names, would come out that much too fast. A frame whose bsid
        // damage changed is concealed as the check words fail.
        if (is_reduced_rate_frame(in.Data())) {
            refusal = refusal_of_reduced_rate(in.Data());
            return Status::kUnsupported;
        }
        return decode_frame(in, out);
    }

    Status decode_frame(MediaData& in, MediaData& out) {
        const ByteSpan frame = in.Data().first(sync.frame_size());
        const int sound_blocks = count_protected_blocks(frame);
        BitReader bits(frame);
        bits.skip(8 * kSyncInfoSize);
        // With no sound block the header can't be relied on either, so bsi stays that of an
        // earlier frame. The channel count then doesn't jump, and frames.decode() is told by the 0
        // that there is nothing to read.
        if (sound_blocks > 0) {
            const std::optional<BitStreamInfo> info = parse_bit_stream_info(bits);
            if (!info) return replace_by_silence(in, frame.size(), out);
            bsi = *info;
        }
        const int channels = layout().channels();
        // This comes before decoding and before the input advances, so the same frame can be given
        // again with a larger buffer.
        if (!has_room_for_pcm(out, channels, kSamplesPerFrame)) return Status::kBufferTooSmall;

        frames.decode(bits, sync, bsi, sound_blocks, settings, pcm);
        std::array<const float*, kMaxChannels> planes;
        std::ranges::transform(pcm, planes.begin(), [](const auto& channel) { return channel.data(); });
        // The PCM is appended, so whatever the buffer held must go first.
        out.SetDataSize(0);
        append_pcm<kMaxOutputSamples>(out, std::span(planes).first(channels), kSamplesPerFrame);
        in.AdvanceData(std::ssize(frame));
        clock.stamp(in, out, kSamplesPerFrame, sync.sample_rate());
        // Frames replaced by silence don't get here, so neither frame_count nor GetDuration()
        // includes them.
        ++frame_count;
        return Status::kOk;
    }

    // The status is kInvalidStream although the output holds a full frame, so a caller must look
    // at the output on that status too. If the buffer is too small, nothing is consumed.
    Status replace_by_silence(MediaData& in, size_t bytes, MediaData& out) {
        if (!has_room_for_pcm(out, layout().channels(), kSamplesPerFrame)) return Status::kBufferTooSmall;
        set_silent_pcm(out, layout().channels(), kSamplesPerFrame);
        in.AdvanceData(static_cast<ptrdiff_t>(bytes));
        clock.stamp(in, out, kSamplesPerFrame, sync.sample_rate());
        return Status::kInvalidStream;
    }

    OutputSettings settings;
    SyncInfo sync;
    BitStreamInfo bsi{.acmod = kThreeFrontTwoSurround};  ///< of the last frame whose header was sound
    FrameDecoder frames;
    FramePcm pcm;
    FrameClock clock;
    int frame_count = 0;
    std::string refusal;
};

// The constructor and destructor are defined here because unique_ptr needs the complete Stream,
// which the header only declares.
AC3Decoder::AC3Decoder() = default;
AC3Decoder::~AC3Decoder() = default;

Status AC3Decoder::Init(BaseCodecParams* params) {
    Close();
    if (AudioCodec::Init(params) != Status::kOk) return Status::kAllocationFailed;
    stream_ = std::make_unique<Stream>();
    // This has to follow the creation of stream_, which holds the settings. Its status is dropped:
    // parameters of another type leave the defaults in force.
    SetParams(params);
    return Status::kOk;
}

Status AC3Decoder::SetParams(BaseCodecParams* params) {
    const AC3DecoderParams* given = AC3DecoderParams::DynamicCast(params);
    if (!given) return Status::kNullPointer;
    if (!stream_) return Status::kNotInitialized;
    OutputSettings& settings = stream_->settings;
    take_if_within(settings.dual_mono_mode, given->dual_mono_mode, 0, 3);
    take_if_within(settings.output_mode, given->output_mode, 0, OutputSettings::kFollowStream);
    take_if_within(settings.output_lfe, given->output_lfe, 0, 1);
    take_if_within(settings.compression_mode, given->compression_mode, 0, 3);
    take_if_within(settings.karaoke_mode, given->karaoke_mode, -1, 3);
    take_if_within(settings.error_mute, given->error_mute, 0, 1);
    take_if_within(settings.boost_scale, given->boost_scale, 0.0f, 1.0f);
    take_if_within(settings.cut_scale, given->cut_scale, 0.0f, 1.0f);
    // The upper limit shuts out infinity, which a plain test for a negative gain would let
    // through.
    take_if_within(settings.output_gain, given->output_gain, 0.0f, std::numeric_limits<float>::max());
    return Status::kOk;
}

Status AC3Decoder::ProcessFrame(MediaData* in, MediaData* out) {
    if (!in || !out) return Status::kNullPointer;
    return stream_ ? stream_->decode(*in, *out) : Status::kNotInitialized;
}

Status AC3Decoder::GetInfo(BaseCodecParams* params) {
    if (!params) return Status::kNullPointer;
    if (!stream_) return Status::kNotInitialized;
    params->suggested_input_size = kMaxFrameBytes;
    params->suggested_output_size = kMaxOutputSamples * sizeof(int16_t);
    AudioCodecParams* audio = AudioCodecParams::DynamicCast(params);
    // Parameters of the plain base type get the buffer sizes and nothing else.
    if (!audio) return Status::kOk;

    const SpeakerLayout layout = stream_->layout();
    audio->input.channels = audio->output.channels = layout.channels();
    audio->input.stream_type = AudioStreamType::kAc3;
    audio->output.stream_type = AudioStreamType::kPcm;
    if (stream_->frame_count == 0) return Status::kNothingDecoded;

    audio->frame_count = stream_->frame_count;
    // The whole output record is replaced here, including the fields set above.
    audio->output = pcm_record(layout.channels(), stream_->sync.sample_rate(), layout.channel_mask());
    audio->input.sample_rate = stream_->sync.sample_rate();
    audio->input.bit_rate = stream_->sync.bit_rate();
    audio->input.channel_mask = SpeakerLayout{stream_->bsi.acmod, stream_->bsi.lfeon}.channel_mask();
    return Status::kOk;
}

Status AC3Decoder::Close() {
    stream_.reset();
    return AudioCodec::Close();
}

Status AC3Decoder::Reset() {
    if (!stream_) return Status::kNotInitialized;
    // A fresh FrameDecoder keeps sound from before a jump out of what follows. The last headers
    // stay, so layout() still answers, but GetInfo() gives kNothingDecoded until another frame is
    // decoded.
    stream_->frames = {};
    stream_->frame_count = 0;
    return Status::kOk;
}

std::string AC3Decoder::Refusal() const {
    return stream_ ? stream_->refusal : std::string();
}

Status AC3Decoder::GetDuration(float& seconds) {
    if (!stream_) return Status::kNotInitialized;
    // The leading 1.0 makes the product a double. As an int it would overflow after 1398101 frames
    // of 1536 samples, about 12.4 hours at 48 kHz.
    seconds = static_cast<float>(1.0 * stream_->frame_count * kSamplesPerFrame / stream_->sync.sample_rate());
    return Status::kOk;
}

}  // namespace kvx
