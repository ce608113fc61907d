/*
 * Turns AAC or lossless ALS input into interleaved PCM, frame by frame, with silence of the same
 * length where an AAC frame can't be used. Init opens a Stream from configuration data for access
 * units; otherwise the first ReadFrame finds out from the bytes whether they are ADTS, ALS or
 * ADIF. Each AAC frame then passes the transport, the block parser, the channel mapper and the SBR
 * stage, whose state Stream keeps between frames. The transport gives up the input only at the
 * end, so a call that returns early for lack of data or room can be repeated. Where lossless_ is
 * set, it takes the frames instead.
 */
#include "media/audio/aac/decoder/aac_decoder.h"

#include <cstring>

#include "media/audio/aac/decoder/adts_transport.h"
#include "media/audio/aac/decoder/channel_mapper.h"
#include "media/audio/aac/headers/adif_header.h"
#include "media/audio/aac/headers/stream_subtype.h"
#include "media/audio/frame_clock.h"

namespace kvx {

using namespace aac;

namespace {

constexpr int kBitsPerSample = 16;
constexpr uint32_t kStereoMask = kFrontLeft | kFrontRight;

/// What a stream with SBR adds to its profile.
constexpr int kSbrProfileFlag = 0x100;

/// Room for the most channels at the doubled rate of SBR.
constexpr int kOutputUnitBytes = kMaxOutputChannels * 2 * kFrameLength * sizeof(int16_t);

/// The object types that can be decoded, with the stream subtype that reports each.
struct ObjectType {
    AudioObjectType type;
    int stream_subtype;
};
constexpr ObjectType kObjectTypes[] = {{AudioObjectType::kLowComplexity, stream_subtype::kLowComplexity},
                                       {AudioObjectType::kLongTermPrediction, stream_subtype::kLongTermPrediction},
                                       {AudioObjectType::kMain, stream_subtype::kMain},
                                       {AudioObjectType::kScalableSampleRate, stream_subtype::kScalableSampleRate},
                                       {AudioObjectType::kBsac, stream_subtype::kBsac}};

/// A BSAC frame holds one element of one or two channels.
constexpr int kMaxBsacChannelConfiguration = 7;

// Settings with an unknown SBR mode or sbrDownsampled above 1 are ignored as a whole, and the
// earlier ones stay. A request for parametric stereo wins over the other two choices: with it, low
// power and downsampling are not taken over even if asked for.
void take_sbr_settings(const AACDecoderParams& params, SbrSettings& settings) {
    using Params = AACDecoderParams;
    if ((params.sbrMode != Params::kSbrComplex && params.sbrMode != Params::kSbrLowPower) || params.sbrDownsampled > 1)
        return;
    settings.enabled = params.sbrEnable == Params::kSbrEnabled;
    if (params.psMode == Params::kPsBaseline || params.psMode == Params::kPsFull)
        settings.mode = {.downsampled = false,
                         .stereo = params.psMode == Params::kPsFull ? ps::Level::kFull : ps::Level::kBaseline};
    else
        settings.mode = {.low_power = params.sbrMode == Params::kSbrLowPower,
                         .downsampled = params.sbrDownsampled != 0};
}

}  // namespace

struct AACDecoder::Stream {
    /// Null for a format that can't be decoded.
    static std::unique_ptr<Stream> open(AudioObjectType type, int sampling_frequency_index,
                                        std::unique_ptr<Transport> transport, const SbrSettings& sbr_settings) {
        // An index without a sampling frequency is refused along with unlisted object types, since
        // times are later worked out by dividing by this rate.
        const auto object_type = std::ranges::find(kObjectTypes, type, &ObjectType::type);
        const int sample_rate = sampling_frequency_of(sampling_frequency_index);
        if (object_type == std::end(kObjectTypes) || sample_rate == 0) return nullptr;
        return std::make_unique<Stream>(Stream{*object_type, sample_rate, std::move(transport),
                                               RawDataBlockDecoder({type, scalefactor_bands(sampling_frequency_index)}),
                                               SbrStage(sampling_frequency_index, sbr_settings)});
    }

    /// Maps the parsed block's elements to channels. A layout that came with the block is kept only if the block fits
    /// it.
    bool map_channels() {
        // Configuration 0 names no layout, so it never counts as a change: after 2, a block with 0
        // still uses the layout of 2. As channel_configuration starts at 0, the first block with
        // another value sets up the mapper anew.
        const int configuration = transport->channel_configuration();
        const bool reconfigured = configuration != 0 && configuration != channel_configuration;
        if (!reconfigured && !blocks.program()) return mapper.map(blocks.output_elements());

        // The new layout is tried on a separate mapper. If it fails, both the old mapper and
        // channel_configuration stay as they were, so the next block with the same configuration
        // tries again. A program in the block takes precedence over the configuration number.
        ChannelMapper changed;
        const bool usable = changed.set_layout(
            blocks.program() ? layout_of(*blocks.program())
                             : layout_of(default_elements(channels_of_configuration(configuration))));
        if (!usable || !changed.map(blocks.output_elements())) return false;
        mapper = std::move(changed);
        channel_configuration = configuration;
        return true;
    }

    bool parametric_stereo() const { return sbr.makes_stereo(mapper.channels()); }
    // With parametric stereo the mapper still counts one channel while the output has two, so
    // buffer sizes must come from here and not from mapper.channels().
    int output_channels() const { return parametric_stereo() ? 2 : mapper.channels(); }

    // open() fills these by position, so their order must match its braced list; the members from
    // mapper on keep their defaults.
    ObjectType object_type;
    int sample_rate;
    std::unique_ptr<Transport> transport;
    RawDataBlockDecoder blocks;
    SbrStage sbr;
    ChannelMapper mapper{};
    int channel_configuration = 0;
    FrameClock clock{};
    // Counts silent frames too and survives Reset(); GetInfo reports it.
    int frames_output = 0;
    // Starts again at Reset(); GetDuration measures by it, and GetInfo has nothing to tell while
    // it is 0.
    int frames_since_reset = 0;
};

AACDecoder::AACDecoder() = default;
AACDecoder::~AACDecoder() = default;

Status AACDecoder::Init(BaseCodecParams* params) {
    // Close() puts the settings back to their defaults, so it must come before SetParams, which in
    // turn must come before OpenAccessUnits, where the SBR settings and the layer limit are used.
    Close();
    if (AudioCodec::Init(params) != Status::kOk) return Status::kAllocationFailed;
    SetParams(params);
    const AudioCodecParams* audio = AudioCodecParams::DynamicCast(params);
    // Any other stream type is opened from its own bytes by the first ReadFrame.
    if (!audio || audio->input.stream_type != AudioStreamType::kAacMp4) return Status::kOk;

    const Status status = audio->initial_data ? OpenAccessUnits(*audio->initial_data) : Status::kOutOfRange;
    if (status != Status::kOk) Close();
    return status;
}

Status AACDecoder::OpenAccessUnits(MediaData& config_data) {
    if (!config_data.DataStart()) return Status::kNullPointer;
    const std::optional<AudioSpecificConfig> config = aac_read_audio_specific_config(config_data.Data());
    if (!config || asc_sample_rate(*config, false) == 0) return Status::kInvalidParams;
    if (config->lossless) {
        lossless_ = als::Stream::open(*config->lossless, als::Stream::Framing::kAccessUnits);
        return lossless_ ? config_data.AdvanceData(std::ssize(config_data.Data())) : Status::kUnsupported;
    }
    // The flag asks for frames of 960 samples instead of 1024, whereas sizes and times here all
    // count kFrameLength.
    if (config->general_audio.frameLengthFlag) return Status::kUnsupported;
    const bool bsac = config->audioObjectType == AudioObjectType::kBsac;
    // The BSAC format needs its channel count before the first frame, so configuration 0, which
    // leaves the count to the stream, can't be used. Larger counts are cut to two below:
    // configuration 6, with six channels, gives 2.
    if (bsac && (config->channelConfiguration == 0 || config->channelConfiguration > kMaxBsacChannelConfiguration))
        return Status::kInvalidParams;

    stream_ = Stream::open(config->audioObjectType, asc_sampling_frequency_index(*config),
                           std::make_unique<AccessUnitTransport>(), sbr_settings_);
    if (!stream_) return Status::kUnsupported;
    // open() took the rate that belongs to the index. The configuration's own replaces it here,
    // before the BSAC format and the downsampling test read it.
    stream_->sample_rate = asc_sample_rate(*config, false);
    if (bsac)
        stream_->blocks.set_bsac_format(
            {.channels = std::min(channels_of_configuration(config->channelConfiguration), 2),
             .sampling_frequency = stream_->sample_rate,
             .layer_limit = layer_to_decode_});
    // Where the configuration tells nothing of them, SBR and parametric stereo are found in the sound, which then plays
    // as an HE-AAC v2 decoder plays it: at twice the core's rate and, from one channel, in two (ISO/IEC 14496-3,
    // implicit signalling).
    if (config->sbrPresentFlag == true) {
        // Equal rates mean that SBR adds no samples: a core of 24000 with an output of 48000
        // clears the flag, 48000 with 48000 sets it.
        sbr_settings_.mode.downsampled = asc_output_sample_rate(*config) == stream_->sample_rate;
        stream_->sbr.announce();
    }
    if (config->sbrPresentFlag == false || config->psPresentFlag == false) sbr_settings_.mode.stereo.reset();

    // A configuration that names no channels leaves them to the blocks. A BSAC frame has no more than two.
    const ChannelLayout layout =
        bsac ? layout_of(default_elements(std::min(channels_of_configuration(config->channelConfiguration), 2)))
             : layout_of(*config);
    // stream_ is already set at this point; Init closes the decoder on any failure, which drops it
    // again.
    if (layout.channels > kMaxOutputChannels) return Status::kUnsupported;
    if (config->general_audio.program)
        stream_->mapper.set_layout(layout);
    else
        stream_->mapper.presume_layout(layout);
    return config_data.AdvanceData(std::ssize(config_data.Data()));
}

Status AACDecoder::OpenElementaryStream(MediaData& in) {
    const std::optional<size_t> tag_bytes = id3_.tag_bytes(in.Data());
    if (!tag_bytes) return Status::kNeedMoreInput;
    // The tag is consumed even if the header behind it is still cut short, so the size has to be
    // tested after this step.
    in.AdvanceData(static_cast<ptrdiff_t>(*tag_bytes));
    if (in.DataSize() < AdtsHeader::kBytes) return Status::kNeedMoreInput;

    if (const std::optional<AdtsHeader> adts = aac_read_adts_header(in.Data())) {
        const AudioObjectType type = aac_adts_object_type(*adts);
        stream_ = Stream::open(type, adts->sampling_frequency_index, std::make_unique<AdtsTransport>(in.Data()),
                               sbr_settings_);
        if (!stream_ && type == AudioObjectType::kNone)
            refusal_ = "The ADTS frames have the profile that MPEG-2 reserves (3), which describes no coding.";
        if (!stream_) return Status::kUnsupported;
        stream_->mapper.set_layout(layout_of(default_elements(adts->channels())));
        return Status::kOk;
    }

    BitReader bits(in.Data());
    // Only peeked at, because OpenLosslessStream reads the configuration from the start of the
    // same data with a reader of its own.
    if (bits.peek(32) == kAlsIdentifier) return OpenLosslessStream(in);
    const std::optional<AdifHeader> adif = aac_read_adif_header(bits);
    if (!adif) return Status::kUnsupported;
    // The header's length is known only by parsing it. Nothing has been consumed since the tag, so
    // the next call reads the header again from its start.
    if (bits.overrun()) return Status::kNeedMoreInput;
    const ProgramConfig& program = adif->programs.front();
    stream_ = Stream::open(object_type_of_profile(program.object_type), program.sampling_frequency_index,
                           std::make_unique<AdifTransport>(), sbr_settings_);
    if (!stream_ || !stream_->mapper.set_layout(layout_of(program))) {
        // A stream left here without a layout would make the next ReadFrame skip the opening and
        // decode with it.
        stream_.reset();
        return Status::kUnsupported;
    }
    return in.AdvanceData(static_cast<ptrdiff_t>(bits.position() / 8));
}

// The sound goes on in the new format, and its time and its count of frames with it.
Status AACDecoder::FollowElementaryStream(MediaData& in) {
    // Set aside and not dropped, since a header that is cut short or unknown must leave the former
    // stream in place, for another attempt or for SkipUndecodableFrame.
    std::unique_ptr<Stream> former = std::move(stream_);
    const Status status = OpenElementaryStream(in);
    if (status != Status::kOk) {
        stream_ = std::move(former);
        return status;
    }
    stream_->clock = former->clock;
    stream_->frames_output = former->frames_output;
    stream_->frames_since_reset = former->frames_since_reset;
    return Status::kOk;
}

// Frames whose header has a value that ISO/IEC 13818-7 reserves, as MPEG-2's profile 3, hold nothing that can be
// decoded. They are damage within the stream, which goes on: their time passes in silence, so that what follows keeps
// its place.
Status AACDecoder::SkipUndecodableFrame(MediaData& in, MediaData& out) {
    // The frame has to be there whole, as it is stepped over by the length in its header. The
    // silence takes its channels, rate and clock from the former stream, which
    // FollowElementaryStream has put back.
    const std::optional<AdtsHeader> header = aac_read_adts_header(in.Data());
    if (!header || header->frame_length > in.DataSize()) return Status::kUnsupported;
    Stream& stream = *stream_;
    const int length = kFrameLength * stream.sbr.output_rate_factor();
    const size_t frame_bytes = stream.output_channels() * length * sizeof(int16_t);
    // Sized before the input advances, so that a caller with too small a buffer can offer the same
    // frame again.
    if (out.SetDataSize(frame_bytes) != Status::kOk) return Status::kBufferTooSmall;
    std::memset(out.DataStart(), 0, frame_bytes);
    in.AdvanceData(static_cast<ptrdiff_t>(header->frame_length));
    stream.clock.stamp(in, out, kFrameLength, stream.sample_rate);
    ++stream.frames_output;
    ++stream.frames_since_reset;
    return Status::kOk;
}

Status AACDecoder::OpenLosslessStream(MediaData& in) {
    BitReader bits(in.Data());
    const std::optional<ALSSpecificConfig> config = als_read_specific_config(bits);
    if (!config) return bits.overrun() ? Status::kNeedMoreInput : Status::kInvalidParams;
    lossless_ = als::Stream::open(*config, als::Stream::Framing::kElementary);
    if (!lossless_) return Status::kUnsupported;
    // StartStreamAt may have been called before there was a stream to tell.
    if (stream_start_) lossless_->start_at(*stream_start_);
    in.AdvanceData(static_cast<ptrdiff_t>(bits.position() / 8));
    return Status::kNeedMoreInput;  // the caller has to ask for the buffer sizes again
}

Status AACDecoder::ProcessFrame(MediaData* in, MediaData* out) {
    return ReadFrame(in, out, true);
}

// Takes the same path as ProcessFrame, with layout, SBR detection, clock and counts, but an AAC
// frame comes out as silence of its full size. Lossless frames are decoded either way.
Status AACDecoder::ParseFrame(MediaData* in, MediaData* out) {
    return ReadFrame(in, out, false);
}

Status AACDecoder::ReadFrame(MediaData* in, MediaData* out, bool makes_sound) {
    if (!in || !out) return Status::kNullPointer;
    if (!initialized()) return Status::kNotInitialized;
    if (!stream_ && !lossless_) KVX_TRY(OpenElementaryStream(*in));
    return lossless_ ? lossless_->decode_frame(*in, *out) : DecodeFrame(*in, *out, makes_sound);
}

Status AACDecoder::DecodeFrame(MediaData& in, MediaData& out, bool makes_sound) {
    ByteSpan block;
    Status found = stream_->transport->find_block(in, block);
    // The transport's format has ended, and another may begin at this place. The search is
    // repeated once; a second kEndOfStream goes back to the caller.
    if (found == Status::kEndOfStream) {
        const Status followed = FollowElementaryStream(in);
        if (followed == Status::kUnsupported) return SkipUndecodableFrame(in, out);
        KVX_TRY(followed);
        found = stream_->transport->find_block(in, block);
    }
    KVX_TRY(found);
    // Bound only now, because FollowElementaryStream may have replaced the object that stream_
    // points to.
    Stream& stream = *stream_;

    BitReader bits(block);
    // Parsing comes before the check, which needs the protected regions that the parse finds; a
    // failed parse passes null instead. On kIncomplete the input is not consumed, so the block is
    // parsed again once more data is there.
    const bool parsed = stream.blocks.parse(bits);
    const Transport::Verdict verdict =
        stream.transport->check(bits, parsed ? &stream.blocks.protected_regions() : nullptr);
    if (verdict == Transport::Verdict::kIncomplete) return Status::kNeedMoreInput;
    // The layout is touched only after a sound verdict, so a damaged block can't change it. SBR is
    // noticed before the size is worked out, since it decides the rate factor and whether one
    // channel becomes two.
    const bool sound = verdict == Transport::Verdict::kSound && stream.map_channels();
    if (sound) stream.sbr.notice(stream.blocks.output_elements());

    const int length = kFrameLength * stream.sbr.output_rate_factor();
    // Two channels of 1024 samples at factor 2 take 2 * 2048 * 2 = 8192 bytes.
    const size_t frame_bytes = stream.output_channels() * length * sizeof(int16_t);
    if (out.SetDataSize(frame_bytes) != Status::kOk) return Status::kBufferTooSmall;
    if (sound && makes_sound) {
        std::array<int16_t, kOutputUnitBytes / sizeof(int16_t)> pcm;  // the output may lie at an odd address
        stream.blocks.reconstruct();
        stream.sbr.process(stream.blocks.output_elements(), stream.mapper.channels());
        stream.mapper.interleave(pcm.data(), length);
        std::memcpy(out.DataStart(), pcm.data(), frame_bytes);
    } else {
        std::memset(out.DataStart(), 0, frame_bytes);
    }

    // A damaged block is consumed as well, or the next call would meet it again.
    stream.transport->consume(in);
    // The time is that of the core, whatever SBR adds: 1024 samples at 24000 last as long as 2048
    // at 48000.
    stream.clock.stamp(in, out, kFrameLength, stream.sample_rate);
    ++stream.frames_output;
    ++stream.frames_since_reset;
    // Even kInvalidStream comes with a full frame of silence and an advanced clock, so the caller
    // can output it and go on.
    return sound ? Status::kOk : Status::kInvalidStream;
}

Status AACDecoder::GetInfo(BaseCodecParams* params) {
    if (!params) return Status::kNullPointer;
    if (!initialized()) return Status::kNotInitialized;
    // Set before the returns below, so that a caller can learn the buffer sizes while nothing has
    // been decoded yet.
    params->suggested_input_size = kInputUnitBytes;
    params->suggested_output_size = kOutputUnitBytes;
    params->level = 0;
    if (lossless_) return lossless_->describe(*params);
    AudioCodecParams* audio = AudioCodecParams::DynamicCast(params);
    if (!audio) return Status::kOk;
    if (!stream_ || stream_->frames_since_reset == 0) return Status::kNothingDecoded;

    audio->profile = static_cast<int>(stream_->object_type.type) + (stream_->sbr.active() ? kSbrProfileFlag : 0);
    audio->frame_count = stream_->frames_output;
    audio->input = {.channels = stream_->output_channels(),
                    .sample_rate = stream_->sample_rate,
                    .channel_mask = stream_->parametric_stereo() ? kStereoMask : stream_->mapper.channel_mask()};
    // Copied before the input's stream type is filled in, so that the output shares only channels,
    // mask and rate. The input keeps the core's rate: 24000 there becomes 48000 in the output at
    // factor 2.
    audio->output = audio->input;
    audio->input.stream_type = AudioStreamType::kAac;
    audio->input.stream_subtype =
        stream_->object_type.stream_subtype + (stream_->sbr.active() ? stream_subtype::kSbrFlag : 0);
    audio->output.sample_rate *= stream_->sbr.output_rate_factor();
    audio->output.stream_type = AudioStreamType::kPcm;
    audio->output.bits_per_sample = kBitsPerSample;
    audio->output.bit_rate = audio->output.sample_rate * kBitsPerSample;
    return Status::kOk;
}

Status AACDecoder::Close() {
    stream_.reset();
    refusal_.clear();
    lossless_.reset();
    stream_start_.reset();
    id3_ = {};
    sbr_settings_ = {};
    // -1 sets no limit on the enhancement layers.
    layer_to_decode_ = -1;
    return AudioCodec::Close();
}

// Drops what the transport and the block parser carry between frames and restarts the clock, while
// the format, the channel layout and frames_output stay.
Status AACDecoder::Reset() {
    if (!initialized()) return Status::kNotInitialized;
    if (lossless_) lossless_->reset();
    if (!stream_) return Status::kOk;
    stream_->transport->reset();
    stream_->blocks.reset();
    stream_->clock = {};
    stream_->frames_since_reset = 0;
    return Status::kOk;
}

Status AACDecoder::SetParams(BaseCodecParams* params) {
    if (!AudioCodecParams::DynamicCast(params)) return Status::kNullPointer;
    if (!initialized()) return Status::kNotInitialized;
    if (const AACDecoderParams* settings = AACDecoderParams::DynamicCast(params)) {
        take_sbr_settings(*settings, sbr_settings_);
        layer_to_decode_ = settings->layerToDecode;
        // A running stream gets the new limit at once; without one, the stored value waits for
        // OpenAccessUnits.
        if (stream_) stream_->blocks.set_layer_limit(layer_to_decode_);
    }
    return Status::kOk;
}

void AACDecoder::StartStreamAt(double seconds) {
    stream_start_ = seconds;
    if (lossless_) lossless_->start_at(seconds);
}

Status AACDecoder::GetDuration(float& seconds) {
    if (!initialized()) return Status::kNotInitialized;
    // The leading 1.0 makes the whole product floating point, so it neither overflows nor loses
    // fractions: 100 frames of 1024 samples at 44100 give about 2.32 s.
    seconds = stream_ ? static_cast<float>(1.0 * stream_->frames_since_reset * kFrameLength / stream_->sample_rate) : 0;
    if (lossless_) seconds = lossless_->duration();
    return Status::kOk;
}

}  // namespace kvx
