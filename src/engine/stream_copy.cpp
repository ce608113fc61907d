#include "engine/stream_copy.h"

#include <string_view>
#include <utility>

#include "api/component_params.h"
#include "api/media_sample.h"
#include "engine/components/components.h"
#include "engine/descriptions.h"
#include "engine/failure.h"
#include "engine/stream_codecs.h"
#include "metadata/id3/id3_metadata.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

void append_bitstream_filter(Chain& chain, FilterRole role, Ref<CodecParams> params, const StreamInfo& input,
                             const StreamInfo& output) {
    const Ref<Codec> codec = create_filter(role);
    if (!codec) fail_with_transcoder_error(TranscoderError::NoCodec);
    chain.filters.emplace_back(BlockKind::kBitstreamFilter, codec, std::move(params), input, output);
}

/// The decoder's settings, with the configuration that the input's container keeps apart.
Ref<CodecParams> config_params(const Chain& chain) {
    const auto with_config = [&chain]<typename DecoderParams>(Ref<DecoderParams> params) -> Ref<CodecParams> {
        params->decoderConfig = clone_of(chain.input.decoderConfig());
        return params;
    };
    if (as_video(&chain.input.info())) return with_config(make_ref<VideoDecoderParams>());
    return with_config(make_ref<AudioDecoderParams>());
}

Ref<StreamInfo> reframed_as(const Chain& chain, int subtype) {
    const Ref<StreamInfo> reframed = clone_of(&chain.input.info());
    reframed->setStreamSubType(subtype);
    return reframed;
}

/// Whether the output's format keeps the stream's decoder configuration apart, and the input has one to give it.
bool keeps_config_apart(const Chain& chain) {
    const Output& output = chain.output.output();
    return output.hasMuxer() && output.format()->keepsConfigApart(chain.input.info(), chain.output.info()) &&
           chain.input.decoderConfig();
}

/// The framing in band that the stream's decoder declares, where the output's format doesn't keep the configuration
/// apart.
std::optional<InBandFraming> framing_for_copy(const Chain& chain) {
    std::optional<InBandFraming> framing =
        in_band_framing_of(decoder_for(chain.input.info()).get(), chain.input.info());
    if (framing && keeps_config_apart(chain)) framing.reset();
    return framing;
}

/// Whether the stream's encoder writes its tags in front of it, bytes of their own that a container would take.
bool has_tags_ahead(const StreamInfo& coded) {
    const Ref<Codec> encoder = encoder_for(coded);
    return encoder && writes_tags_ahead(*encoder);
}

void insertBitstreamFilters(Chain& chain) {
    const Output& output = chain.output.output();
    const Ref<Codec> decoder = decoder_for(chain.input.info());

    if (std::optional<InBandFraming> framing = in_band_framing_of(decoder.get(), chain.input.info())) {
        // Samples framed as the configuration has them go as they came where the format takes them so, it first.
        if (keeps_config_apart(chain)) {
            chain.output.sendFirst(*chain.input.decoderConfig());
        } else {
            chain.filters.emplace_back(BlockKind::kBitstreamFilter, framing->filter, config_params(chain),
                                       chain.input.info(), *reframed_as(chain, framing->subtype));
        }
    } else {
        // Headers that the container keeps apart, as AVI may, go in front of the first picture where the decoder
        // reads them among the pictures.
        chain.input.prependDecoderConfig(decoder);
    }

    if (!output.hasMuxer() && !output.isPulled() && has_tags_ahead(chain.input.info())) {
        // An elementary file carries the tag in front of the frames, as the encoder writes it when there is one, and
        // then the frame that tells the length, delay and padding of a copy from the start.
        // After a seek, the source's frame tells another length, and a delay that the copy's start doesn't have.
        if (chain.input.input().seekTime() <= 0) {
            chain.output.output().keepHeaderFrame(chain.input.headerFrame());
        } else if (!chain.input.headerFrame().empty()) {
            chain.output.output().makeHeaderFrame();
        }
        const std::vector<uint8_t> tag =
            output.metadata() ? build_id3v2_tag(*output.metadata()) : std::vector<uint8_t>{};
        if (tag.empty()) return;
        const Ref<MediaBuffer> buffer = allocated(create_media_buffer(static_cast<int>(tag.size())));
        if (!buffer->append(tag.data(), static_cast<int>(tag.size()))) fail_with_codec_error(CodecError::OutOfMemory);
        chain.output.sendFirst(*buffer);
    }
}

/// Whether the copy's samples leave the job with times: a container stamps them, and a host that pulls them from a
/// stream that a demultiplexer reads is given them as from any other container. A pushed sample keeps the times that
/// the host gave it.
bool gives_times(const Chain& chain) {
    const Output& output = chain.output.output();
    return output.hasMuxer() || (output.isPulled() && chain.input.input().demuxer());
}

/// Whether pictures that have no times but those counted in the order of decoding get those of their presentation from
/// a filter that reads the coding that orders them. A format that orders them itself needs none.
bool needs_presentation_order(const Chain& chain) {
    const Output& output = chain.output.output();
    return as_video(&chain.input.info()) && gives_times(chain) &&
           chain.input.input().timesPicturesByDecoding(chain.input.streamIndex()) &&
           (!output.format() || !output.format()->ordersPictures(chain.input.info()));
}

void insertPresentationOrder(Chain& chain) {
    if (!needs_presentation_order(chain)) return;
    const StreamInfo& arriving = chain.filters.empty() ? chain.input.info() : chain.filters.back().outputInfo();
    const Ref<Codec> filter = create_filter(FilterRole::kPresentationOrder);
    if (!filter) fail_with_transcoder_error(TranscoderError::NoCodec);
    if (!filter->open(&arriving, &arriving, nullptr)) return;
    filter->close();
    chain.filters.emplace_back(BlockKind::kBitstreamFilter, filter, nullptr, arriving, arriving);
}

/// Tells the output the details that no pin needs to state, since no encoder is there to choose them.
void describe_copied_stream(StreamInfo& output, const StreamInfo& arriving) {
    if (!has_subtype(output)) output.setStreamSubType(arriving.streamSubType());
    if (AudioStreamInfo* audio = as_audio(&output); audio && audio->streamType() != StreamType::Lpcm) {
        audio->setBitsPerSample(as_audio(&arriving)->bitsPerSample());
        audio->setBytesPerFrame(as_audio(&arriving)->bytesPerFrame());
    }
}

std::vector<int> all_integers_named(const ParameterList& params, std::string_view name) {
    std::vector<int> values;
    for (int index = 0; index < params.count(); ++index) {
        const Parameter* parameter = params.at(index);
        if (parameter && parameter->type() == ParamType::Int && parameter->name() == name) {
            values.push_back(static_cast<int>(static_cast<const IntParameter*>(parameter)->value()));
        }
    }
    return values;
}

}  // namespace

FirstPictureShown::FirstPictureShown(const Chain& chain) {
    // A copy that reframes its samples orders them as reframed, which the samples of the container don't show.
    const Ref<Codec> decoder = decoder_for(chain.input.info());
    const bool framed = in_band_framing_of(decoder.get(), chain.input.info()).has_value();
    if (!needs_presentation_order(chain) || (framed && !keeps_config_apart(chain))) return;
    filter_ = create_filter(FilterRole::kPresentationOrder);
    if (!filter_ || !filter_->open(&chain.input.info(), &chain.input.info(), nullptr)) {
        filter_ = nullptr;
        return;
    }
    // Unless its format keeps it apart, the configuration goes in front of the first picture, where it tells how to
    // read the pictures' headers.
    if (const MediaBuffer* config = chain.input.decoderConfig(); config && !framed) {
        const std::span<const uint8_t> bytes = bytes_of(config);
        config_.assign(bytes.begin(), bytes.end());
    }
    sample_ = create_media_sample();
    output_ = create_media_sample();
}

FirstPictureShown::~FirstPictureShown() {
    if (filter_) filter_->close();
}

void FirstPictureShown::take(const MediaSample& sample) {
    if (!awaits() || !has_data(&sample)) return;
    std::vector<uint8_t> bytes = std::exchange(config_, {});
    const std::span<const uint8_t> data = bytes_of(&sample);
    bytes.insert(bytes.end(), data.begin(), data.end());
    copy_properties(sample, *sample_);
    if (!assign_data(*sample_, bytes)) fail_with_codec_error(CodecError::OutOfMemory);
    if (filter_->process(sample_.get(), output_.get())) finish();
}

void FirstPictureShown::end() {
    while (awaits() && filter_->process(nullptr, output_.get())) finish();
    filter_ = nullptr;
}

void FirstPictureShown::finish() {
    if (output_->startTime() >= 0) time_ = output_->startTime();
    filter_->close();
    filter_ = nullptr;
}

bool frames_for_copy(const Chain& chain) {
    const std::optional<InBandFraming> framing = framing_for_copy(chain);
    if (!framing || !framing->describes_some_configurations) return true;
    const bool opens = framing->filter->open(&chain.input.info(), reframed_as(chain, framing->subtype).get(),
                                             config_params(chain).get());
    if (opens) framing->filter->close();
    return opens;
}

Ref<StreamInfo> copied_description(const Chain& chain) {
    const Ref<StreamInfo> described = clone_of(&chain.output.info());
    const std::optional<InBandFraming> framing = framing_for_copy(chain);
    describe_copied_stream(*described, framing ? *reframed_as(chain, framing->subtype) : chain.input.info());
    return described;
}

void prepare_stream_copy(Chain& chain) {
    insertBitstreamFilters(chain);
    insertPresentationOrder(chain);
    const StreamInfo& arriving = chain.filters.empty() ? chain.input.info() : chain.filters.back().outputInfo();
    describe_copied_stream(chain.output.info(), arriving);
    if (gives_times(chain)) {
        chain.input.stampUntimedStream();
        if (as_audio(&chain.input.info())) chain.input.keepCopiedSoundInOrder();
    }
}

void insert_transport_filter(Chain& chain, const ParameterList* socket_params) {
    // An output of the packets themselves has no format but the packets.
    const Output& output = chain.output.output();
    const bool is_of_packets =
        output.format() ? output.format()->isOfTransportPackets() : is_packet_stream(output.containerType());
    if (!socket_params || (!socket_params->findByName(Param::DemuxerMpegProgramNumber) &&
                           !socket_params->findByName(Param::DemuxerMpegPacketId))) {
        return;
    }
    // A stream that the multiplexer packs anew has no packets of the input to keep or leave.
    const StreamInfo& arriving = chain.input.info();
    if (!is_of_packets || !is_packet_stream(arriving.streamType())) {
        const char* name = socket_params->findByName(Param::DemuxerMpegPacketId) ? Param::DemuxerMpegPacketId
                                                                                 : Param::DemuxerMpegProgramNumber;
        fail_with_codec_error(
            CodecError::InvalidParams,
            std::string(name) + " has no effect on output #" + std::to_string(output.socketIndex()) +
                ": it chooses the packets of a transport stream that is copied as packets, and " +
                stream_title("input", chain.input.input().socketIndex(), chain.input.streamIndex(), arriving) +
                " goes into it as a stream of its own, packed anew.");
    }

    const Ref<MpegTsFilterParams> params = make_ref<MpegTsFilterParams>();
    params->programNumbers = all_integers_named(*socket_params, Param::DemuxerMpegProgramNumber);
    params->packetIds = all_integers_named(*socket_params, Param::DemuxerMpegPacketId);
    params->demuxer.reset(chain.input.input().demuxer());
    append_bitstream_filter(chain, FilterRole::kTransportPackets, params, chain.output.info(), chain.output.info());
}

}  // namespace kovix::corvana
