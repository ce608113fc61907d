#include "engine/stream_copy.h"

#include <string_view>
#include <utility>

#include "api/component_params.h"
#include "api/media_sample.h"
#include "engine/components/components.h"
#include "engine/descriptions.h"
#include "engine/failure.h"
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

template <typename DecoderParams>
Ref<DecoderParams> config_params(const Chain& chain) {
    const Ref<DecoderParams> params = make_ref<DecoderParams>();
    params->decoderConfig = clone_of(chain.input.decoderConfig());
    return params;
}

Ref<StreamInfo> reframed_as(const Chain& chain, int subtype) {
    const Ref<StreamInfo> reframed = clone_of(&chain.input.info());
    reframed->setStreamSubType(subtype);
    return reframed;
}

template <typename DecoderParams>
void reframe(Chain& chain, FilterRole role, int subtype) {
    append_bitstream_filter(chain, role, config_params<DecoderParams>(chain), chain.input.info(),
                            *reframed_as(chain, subtype));
}

/// Whether the output's format keeps the stream's decoder configuration apart, and the input has one to give it.
bool keeps_config_apart(const Chain& chain) {
    const Output& output = chain.output.output();
    return output.hasMuxer() && output.format()->keepsConfigApart(chain.input.info()) && chain.input.decoderConfig();
}

/// Where the format keeps them, AAC access units go as they are, and an ADTS header could not express every
/// configuration.
bool reframes_aac_access_units(const Chain& chain) {
    return chain.input.info().streamType() == StreamType::Aac &&
           chain.input.info().streamSubType() == StreamSubType::AacMp4 && !keeps_config_apart(chain);
}

void insertBitstreamFilters(Chain& chain) {
    const int type = chain.input.info().streamType();
    const int subtype = chain.input.info().streamSubType();
    const Output& output = chain.output.output();

    if (type == StreamType::H264 && subtype == StreamSubType::Avc1) {
        // NAL units behind their lengths go as they came where the format takes them so, its record first.
        if (keeps_config_apart(chain) &&
            (!has_subtype(chain.output.info()) || chain.output.info().streamSubType() == subtype)) {
            chain.output.sendFirst(*chain.input.decoderConfig());
        } else {
            reframe<VideoDecoderParams>(chain, FilterRole::kH264Bitstream, StreamSubType::AvcAnnexB);
        }
    } else if (type == StreamType::Aac && subtype == StreamSubType::AacMp4) {
        if (reframes_aac_access_units(chain)) {
            reframe<AudioDecoderParams>(chain, FilterRole::kAacBitstream, StreamSubType::AacAdts);
        } else {
            chain.output.sendFirst(*chain.input.decoderConfig());
        }
    } else if (type == StreamType::Mpeg4Video || (type == StreamType::H264 && subtype == StreamSubType::AvcAnnexB)) {
        // Headers that the container keeps apart, as AVI may, go in front of the first picture.
        chain.input.prependDecoderConfig(
            createCodecForConversion(type, StreamType::UncompressedVideo, nullptr).component);
    } else if (type == StreamType::MpegAudio && !output.hasMuxer() && !output.isPulled()) {
        // An MPEG audio file carries its tag in front of the frames, as the encoder writes it when there is one, and
        // then the frame that tells the length, delay and padding of a copy from the start.
        if (chain.input.input().seekTime() <= 0) chain.output.output().keepHeaderFrame(chain.input.headerFrame());
        const std::vector<uint8_t> tag =
            output.metadata() ? build_id3v2_tag(*output.metadata()) : std::vector<uint8_t>{};
        if (tag.empty()) return;
        const Ref<MediaBuffer> buffer = allocated(create_media_buffer(static_cast<int>(tag.size())));
        if (!buffer->append(tag.data(), static_cast<int>(tag.size()))) fail_with_codec_error(CodecError::OutOfMemory);
        chain.output.sendFirst(*buffer);
    }
}

/// The pictures of an elementary stream and of an AVI file have no times but those counted in the order of decoding.
/// A format that orders them itself needs none.
void insertPresentationOrder(Chain& chain) {
    const int type = chain.input.info().streamType();
    const int container_type = chain.input.input().containerType();
    const Output& output = chain.output.output();
    if ((type != StreamType::H264 && type != StreamType::Mpeg4Video) || !output.hasMuxer() ||
        (container_type != StreamType::H264 && container_type != StreamType::Avi) ||
        output.format()->ordersPictures(chain.input.info())) {
        return;
    }
    const StreamInfo& arriving = chain.filters.empty() ? chain.input.info() : chain.filters.back().outputInfo();
    append_bitstream_filter(chain, FilterRole::kPresentationOrder, nullptr, arriving, arriving);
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

bool frames_for_copy(const Chain& chain) {
    if (!reframes_aac_access_units(chain)) return true;
    const Ref<Codec> filter = create_filter(FilterRole::kAacBitstream);
    const bool opens = filter && filter->open(&chain.input.info(), reframed_as(chain, StreamSubType::AacAdts).get(),
                                              config_params<AudioDecoderParams>(chain).get());
    if (opens) filter->close();
    return opens;
}

void prepare_stream_copy(Chain& chain) {
    insertBitstreamFilters(chain);
    insertPresentationOrder(chain);
    const StreamInfo& arriving = chain.filters.empty() ? chain.input.info() : chain.filters.back().outputInfo();
    describe_copied_stream(chain.output.info(), arriving);
    if (chain.output.output().hasMuxer()) chain.input.stampUntimedStream();
}

void insert_transport_filter(Chain& chain, const ParameterList* socket_params) {
    const int container_type = chain.output.output().containerType();
    if (!socket_params || (container_type != StreamType::MpegTs && !is_packet_stream(container_type))) return;
    if (!socket_params->findByName(Param::DemuxerMpegProgramNumber) &&
        !socket_params->findByName(Param::DemuxerMpegPacketId)) {
        return;
    }

    const Ref<MpegTsFilterParams> params = make_ref<MpegTsFilterParams>();
    params->programNumbers = all_integers_named(*socket_params, Param::DemuxerMpegProgramNumber);
    params->packetIds = all_integers_named(*socket_params, Param::DemuxerMpegPacketId);
    params->demuxer.reset(chain.input.input().demuxer());
    append_bitstream_filter(chain, FilterRole::kTransportPackets, params, chain.output.info(), chain.output.info());
}

}  // namespace kovix::corvana
