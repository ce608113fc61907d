/*
 * Turns input units into interleaved PCM, one frame per call, and keeps the place in the stream as
 * `frame_index_`. That index decides the length of the frame, whether it is a random access point,
 * and whether the CRC still covers an unbroken run from the first frame. After a reset the index
 * is found again from the time of the input. Damaged frames come out as silence of the same
 * length, so the timeline holds.
 */
#include "media/audio/aac/als/stream.h"

#include <cmath>

#include "media/audio/aac/headers/channel_layout.h"
#include "media/audio/aac/headers/stream_subtype.h"
#include "primitives/signal/crc.h"

namespace kvx::als {
namespace {

constexpr int kMaxChannels = 512;
// Over all channels: 512 channels may have frames of 8192 samples. At 32 bits a sample, the
// product in pcm_bytes() is then at most 2^27 and fits an int.
constexpr int kMaxFrameSamples = 1 << 22;

}  // namespace

std::unique_ptr<Stream> Stream::open(const Config& config, Framing framing) {
    if (config.rlslms || config.channels > kMaxChannels || config.channels * config.frame_length > kMaxFrameSamples)
        return nullptr;
    return std::make_unique<Stream>(config, framing);
}

// Noise grows a little when it is coded, and each block brings its predictor.
int Stream::input_unit_bytes() const {
    constexpr int kSideBytes = 2048;
    return 2 * pcm_bytes(config().frame_length) + config().channels * kSideBytes;
}

int Stream::next_length() const {
    if (config().samples == Config::kUnknown) return config().frame_length;
    // With 10000 samples and frames of 4096, frame 2 has 1808 samples; from frame 3 on the rest is
    // negative and the length 0.
    const int64_t rest = config().samples - frame_index_ * config().frame_length;
    return static_cast<int>(std::clamp<int64_t>(rest, 0, config().frame_length));
}

Status Stream::decode_frame(MediaData& in, MediaData& out) {
    if (in.Data().empty()) return Status::kNeedMoreInput;
    if (!position_known_ && in.StartTime() >= 0 && in.StartTime() > start_) {
        const double sample = std::min<double>((in.StartTime() - start_) * config().samp_freq, Config::kUnknown);
        // Rounds to the nearest frame, as times are inexact: at 44100 Hz and 4096 samples, 1.021 s
        // is 10.99 frames and must give frame 11.
        frame_index_ = std::llround(sample / config().frame_length);
    }
    position_known_ = true;
    const int length = next_length();
    if (length == 0) {  // what follows the last frame is no audio
        in.AdvanceData(std::ssize(in.Data()));
        return Status::kNeedMoreInput;
    }

    BitReader bits(in.Data());
    const bool random_access = config().random_access > 0 && frame_index_ % config().random_access == 0;
    const bool sound = frames_.als_decode_frame(bits, length, random_access);
    // Nothing has been taken from the input and the history has not moved on, so the same frame is
    // decoded from its start once more data is there.
    if (bits.overrun() && framing_ == Framing::kElementary && std::ssize(in.Data()) < input_unit_bytes())
        return Status::kNeedMoreInput;
    if (out.SetDataSize(pcm_bytes(length)) != Status::kOk) return Status::kBufferTooSmall;

    if (!sound) frames_.reset();
    interleave(static_cast<uint8_t*>(out.DataStart()));
    frames_.advance();
    // A gap or a damaged frame sets -1, which no frame index equals, so the check stays off until
    // a reset.
    crc_next_frame_ = sound && frame_index_ == crc_next_frame_ ? crc_next_frame_ + 1 : -1;
    const bool last_frame =
        config().samples != Config::kUnknown && (frame_index_ + 1) * config().frame_length >= int64_t{config().samples};
    const bool crc_matches = check_crc(out.Data(), last_frame);
    // The start of the next frame is known only from the end of a sound one.
    in.AdvanceData(sound ? static_cast<ptrdiff_t>(bits.position() / 8) : std::ssize(in.Data()));
    clock_.stamp(in, out, length, config().samp_freq);
    ++frame_index_;
    ++frames_output_;
    return sound && crc_matches ? Status::kOk : Status::kInvalidStream;
}

// The original file may have been big-endian; 8-bit samples are then signed.
bool Stream::check_crc(std::span<const uint8_t> pcm, bool last_frame) {
    // The CRC can't be judged without a value to compare or with frames left out, so this counts
    // as a match.
    if (!config().crc || crc_next_frame_ < 0) return true;
    const int width = config().bits_per_sample() / 8;
    if (!config().msb_first) {
        crc32_reflected(pcm.data(), static_cast<int>(pcm.size()), &crc_);
    } else {
        std::array<uint8_t, 4> sample;
        for (size_t position = 0; position < pcm.size(); position += width) {
            // The output is little-endian, so a 24-bit sample stored as 56 34 12 enters the CRC as
            // 12 34 56.
            for (int byte = 0; byte < width; ++byte) sample[byte] = pcm[position + width - 1 - byte];
            if (width == 1) sample[0] ^= 0x80;
            crc32_reflected(sample.data(), width, &crc_);
        }
    }
    return !last_frame || crc_ == *config().crc;
}

void Stream::interleave(uint8_t* pcm) {
    const int width = config().bits_per_sample() / 8;
    const uint32_t bias = width == 1 ? 128 : 0;  // 8-bit PCM is unsigned
    const int stride = pcm_bytes(1);
    for (int channel = 0; channel < config().channels; ++channel) {
        size_t position = channel * width;
        // `chan_pos` gives, for each place in the output, the coded channel that belongs there.
        for (const int32_t sample : frames_.output(config().chan_pos[channel])) {
            // The bias makes the sum unsigned, so -128, 0 and 127 become bytes 0, 128 and 255. Bit
            // patterns of floats pass through unchanged.
            for (int byte = 0; byte < width; ++byte)
                pcm[position + byte] = static_cast<uint8_t>((sample + bias) >> 8 * byte);
            position += stride;
        }
    }
}

Status Stream::describe(BaseCodecParams& params) const {
    // Set ahead of the early returns, so that a caller can size its buffers before anything is
    // decoded.
    params.suggested_input_size = input_unit_bytes();
    params.suggested_output_size = pcm_bytes(config().frame_length);
    AudioCodecParams* audio = AudioCodecParams::DynamicCast(&params);
    if (!audio) return Status::kOk;
    if (frames_output_ == 0) return Status::kNothingDecoded;

    audio->profile = static_cast<int>(aac::AudioObjectType::kAls);
    audio->frame_count = frames_output_;
    audio->input = {.channels = config().channels,
                    .sample_rate = config().samp_freq,
                    .channel_mask = aac::layout_of(aac::default_elements(config().channels)).channel_mask};
    audio->output = audio->input;
    audio->input.stream_type = AudioStreamType::kAac;
    audio->input.stream_subtype = aac::stream_subtype::kAls;
    audio->output.stream_type = AudioStreamType::kPcm;
    audio->output.bits_per_sample = config().bits_per_sample();
    audio->output.floating = config().floating;
    audio->output.bit_rate =
        static_cast<int>(std::min<int64_t>(int64_t{config().samp_freq} * config().bits_per_sample(), INT32_MAX));
    return Status::kOk;
}

// `start_` and `frames_output_` outlast a reset, so times are still measured from the same point
// and describe() keeps its answer.
void Stream::reset() {
    frames_.reset();
    frame_index_ = 0;
    position_known_ = false;
    clock_ = {};
    crc_ = 0;
    crc_next_frame_ = 0;
}

void Stream::start_at(double seconds) {
    start_ = seconds;
    position_known_ = false;
}

float Stream::duration() const {
    if (config().samples == Config::kUnknown) return 0;
    return static_cast<float>(1.0 * config().samples / config().samp_freq);
}

}  // namespace kvx::als
