/*
 * Encodes 16-bit PCM frame by frame and sends out each block behind the header that was asked for.
 * Init reduces the parameters to those of the core, checks them and builds a Stream, which holds
 * what lasts from frame to frame: the settings, the frame encoder, the clock and the frame count.
 * ProcessFrame makes the block first and the header second, since an ADTS header holds the block's
 * length and a CRC over parts of it. Close drops the Stream, and ProcessFrame refuses to run until
 * Init succeeds again.
 */
#include "media/audio/aac/encoder/aac_encoder.h"

#include "media/audio/aac/encoder/frame_encoder.h"
#include "media/audio/aac/headers/adif_header.h"
#include "media/audio/aac/headers/adts_header.h"
#include "media/audio/frame_clock.h"

namespace kvx {

using namespace aac;
using HeaderType = AACEncoderParams::HeaderType;

namespace {

/// Makes `params` those of the core. True if SBR goes on top of it.
bool separate_sbr(AACEncoderParams& params) {
    // SBR can be asked for as the extension or as the object type itself. The second form is
    // rewritten as a low-complexity core with the SBR extension, so later code meets only one
    // form.
    if (params.extensionObjectType != AudioObjectType::kSbr) {
        if (params.objectType != AudioObjectType::kSbr) return false;
        params.objectType = AudioObjectType::kLowComplexity;
        params.extensionObjectType = AudioObjectType::kSbr;
    }
    // The core runs at half the input rate, so 44100 Hz becomes 22050, and it is this halved rate
    // that can_encode judges.
    params.input.sample_rate /= 2;
    return true;
}

// Takes the core's parameters, with the rate already halved. The rate must have passed can_encode,
// because budgeted_bitrate divides by it.
std::optional<sbr::Setup> sbr_setup_of(const AACEncoderParams& core) {
    const int rate = core.input.sample_rate, channels = core.input.channels;
    return sbr::sbr_select_tuning(rate, channels, budgeted_bitrate(core.output.bit_rate, rate, channels));
}

bool can_encode(const AACEncoderParams& params) {
    const int channels = params.input.channels;
    if (params.objectType != AudioObjectType::kLowComplexity &&
        params.objectType != AudioObjectType::kLongTermPrediction)
        return false;
    // The enum is unsigned, so this one comparison rejects every value that isn't an enumerator.
    if (params.headerType > HeaderType::kNone) return false;
    // An ADTS header names the channels only by their configuration, so a count without one can't
    // go out in ADTS.
    if (params.headerType == HeaderType::kAdts && configuration_of_channels(channels) == 0) return false;
    return channels >= 1 && channels <= FrameEncoder::kMaxChannels && params.output.bit_rate >= 1 &&
           AACEncoder::EncodesSampleRate(params.input.sample_rate);
}

CodingTools tools_of(const AACEncoderParams& params) {
    const bool known_mode = params.stereoMode <= StereoMode::kMidSidePerBand;
    return {known_mode ? params.stereoMode : StereoMode::kLeftRight, params.thresholdAdaptation,
            params.objectType == AudioObjectType::kLongTermPrediction};
}

}  // namespace

bool AACEncoder::EncodesSampleRate(int hertz) {
    return sampling_frequency_index_of(hertz) <= FrameEncoder::kLastSamplingFrequencyIndex;
}

int AACEncoder::LeastBitRate(int hertz, int channels) {
    // Rounds up, so that the rate doesn't fall short by a fraction of a bit: 200 bits a frame at
    // 44100 Hz are 8613.3 bit/s and give 8614. The product is taken in 64 bits because it can
    // exceed an int.
    const int64_t bits = 2 * int64_t{FrameEncoder::silent_block_bits(channels)};
    return static_cast<int>((bits * hertz + kFrameSamples - 1) / kFrameSamples);
}

struct AACEncoder::Stream {
    Stream(const AACEncoderParams& settings, const std::optional<sbr::Setup>& sbr)
        : params(settings),
          input_frame_length(sbr ? 2 * kFrameLength : kFrameLength),
          encoder(sampling_frequency_index_of(sample_rate()), channels(), params.output.bit_rate, tools_of(params),
                  sbr) {}

    int channels() const { return params.input.channels; }
    int sample_rate() const { return params.input.sample_rate; }
    size_t input_frame_bytes() const { return channels() * input_frame_length * sizeof(int16_t); }
    /// The largest block, and room for the largest header.
    size_t max_frame_bytes() const { return channels() * (kMaxBitsPerChannel / 8 + 16) + 13; }

    void write_adts_header(ByteSpan block) {
        AdtsHeader adts;
        // Long-term prediction exists only in MPEG-4, so its frames can't carry the MPEG-2 ID.
        adts.mpeg2_id = params.objectType != AudioObjectType::kLongTermPrediction;
        adts.protection_absent = false;
        adts.profile = profile_of(params.objectType);
        adts.sampling_frequency_index = sampling_frequency_index_of(sample_rate());
        adts.channel_configuration = configuration_of_channels(channels());
        // The length counts the header too, as a reader steps by it from one syncword to the next.
        adts.frame_length = adts.size() + block.size();
        aac_write_adts_header(adts, header);

        // The CRC covers the header bits written so far, then the protected parts of the block, in
        // this order; its value is appended last and doesn't cover itself. The regions are the
        // encoder's own, so this must run before the next block is encoded.
        Crc16 crc;
        crc.update_bits(header.bytes(), 0, header.position());
        encoder.protected_regions().feed(block, crc);
        header.write(crc.value(), 8 * AdtsHeader::kCrcBytes);
    }

    // Empty for raw blocks, and for ADIF after the first frame. The bytes lie in `header`, which
    // the next call clears, so they must be copied out before then.
    ByteSpan header_for(ByteSpan block) {
        header.clear();
        if (params.headerType == HeaderType::kAdts) write_adts_header(block);
        if (params.headerType == HeaderType::kAdif && frame_count == 0)
            aac_write_adif_header({.bitrate = params.output.bit_rate, .programs = {encoder.program(params.objectType)}},
                                  header);
        return header.bytes();
    }

    // Must stay the first member: the initialisers of `encoder` read the rate, the channels and
    // the tools from it.
    AACEncoderParams params;
    int input_frame_length;
    FrameEncoder encoder;
    BitWriter header;
    FrameClock clock;
    int64_t frame_count = 0;
};

// Defined here rather than in the header, because destroying the unique_ptr needs the complete
// Stream.
AACEncoder::AACEncoder() = default;
AACEncoder::~AACEncoder() = default;

Status AACEncoder::Init(BaseCodecParams* params) {
    const AudioCodecParams* audio = AudioCodecParams::DynamicCast(params);
    if (!audio) return Status::kNullPointer;
    // The old stream goes before the new settings are checked, so an Init that fails after this
    // point leaves the encoder closed.
    Close();

    AACEncoderParams settings;
    // Plain AudioCodecParams are enough: the AAC settings then keep their defaults, low complexity
    // in ADTS frames.
    static_cast<AudioCodecParams&>(settings) = *audio;
    if (const AACEncoderParams* given = AACEncoderParams::DynamicCast(params)) settings = *given;
    const bool with_sbr = separate_sbr(settings);
    if (!can_encode(settings)) return Status::kInvalidParams;
    const std::optional<sbr::Setup> sbr = with_sbr ? sbr_setup_of(settings) : std::nullopt;
    if (with_sbr && !sbr) return Status::kInvalidParams;
    if (AudioCodec::Init(params) != Status::kOk) return Status::kAllocationFailed;
    stream_ = std::make_unique<Stream>(settings, sbr);
    return Status::kOk;
}

Status AACEncoder::ProcessFrame(MediaData* in, MediaData* out) {
    if (!in || !out) return Status::kNullPointer;
    if (!stream_) return Status::kAllocationFailed;
    // Both sizes are checked before anything is encoded or consumed, so the caller can repeat the
    // call without losing samples. What `out` already holds counts as room, since it is
    // overwritten below.
    if (out->DataSize() + out->FreeSpace().size() < stream_->max_frame_bytes()) return Status::kBufferTooSmall;
    if (in->DataSize() < stream_->input_frame_bytes()) return Status::kNeedMoreInput;

    const ByteSpan block = stream_->encoder.encode(in->Data());
    in->AdvanceData(static_cast<ptrdiff_t>(stream_->input_frame_bytes()));
    // The frame's duration holds with SBR too: 2048 input samples at 44100 Hz last as long as 1024
    // at the core's 22050.
    stream_->clock.stamp(*in, *out, kFrameLength, stream_->sample_rate());
    out->SetDataSize(0);
    KVX_TRY(out->Append(stream_->header_for(block)));
    ++stream_->frame_count;
    return out->Append(block);
}

Status AACEncoder::GetInfo(BaseCodecParams* params) {
    if (!params) return Status::kNullPointer;
    if (!stream_) return Status::kNotInitialized;
    params->suggested_input_size = static_cast<int>(stream_->input_frame_bytes());
    params->suggested_output_size = static_cast<int>(stream_->max_frame_bytes());

    if (AudioCodecParams* audio = AudioCodecParams::DynamicCast(params)) {
        audio->input.channels = audio->output.channels = stream_->channels();
        audio->input.sample_rate = audio->output.sample_rate = stream_->sample_rate();
        audio->input.bits_per_sample = 16;
        audio->input.stream_type = AudioStreamType::kPcm;
        audio->output.bit_rate = stream_->params.output.bit_rate;
        audio->output.stream_type = AudioStreamType::kAac;
    }
    return Status::kOk;
}

Status AACEncoder::Close() {
    stream_.reset();
    return AudioCodec::Close();
}

Status AACEncoder::GetDuration(float& seconds) {
    if (!stream_) return Status::kAllocationFailed;
    // Counts the frames put out, at the core's rate: 100 frames at 22050 Hz are 102400 samples, or
    // 4.64 s.
    seconds = static_cast<float>(static_cast<double>(stream_->frame_count * kFrameLength) / stream_->sample_rate());
    return Status::kOk;
}

}  // namespace kvx
