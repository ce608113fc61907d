#include "engine/conversion_chain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "api/audio_format.h"
#include "api/conversion_registry.h"
#include "api/parameters.h"
#include "api/stream_text.h"
#include "api/video_frame.h"
#include "engine/components/components.h"
#include "engine/converters.h"
#include "engine/descriptions.h"
#include "engine/failure.h"
#include "engine/stream_codecs.h"
#include "engine/stream_copy.h"
#include "engine/video_filter_chain.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// A copy keeps its pictures as they are, so a pin that crops, pads or overlays them has them coded anew.
bool reencodeRequested(const ParameterList* params) {
    return read_parameter_as_int(params, Param::ReencodeStream) == 1 || has_overlay_parameters(params) ||
           has_crop_or_pad_parameters(params);
}

Filter create_decoder(const InputBlock& input, const ParameterList* params) {
    const StreamInfo& coded = input.info();
    const Ref<StreamInfo> decoded = uncompressed_form_of(coded);
    std::string title =
        stream_title("Input", input.input().socketIndex(), input.streamIndex(), coded, input.input().fileName());
    const auto [codec, codec_params] = create_decoder_codec(coded, input.decoderConfig(), params, title);
    Filter decoder(BlockKind::kDecoder, codec, codec_params, coded, *decoded);
    decoder.nameDecodedStream(std::move(title));
    // An audio decoder may mix the stream down, whatever the container says of its channels.
    if (as_audio(&coded)) decoder.learnOutputFromCodec();
    return decoder;
}

/// An output that leaves its speakers open gets those that the decoder gives, not those that the container names.
void take_decoded_channels(StreamInfo& planned, const StreamInfo& decoded) {
    AudioStreamInfo* audio = as_audio(&planned);
    const AudioStreamInfo* given = as_audio(&decoded);
    if (!audio || !given || given->channels() <= 0) return;
    // Where the count agrees, only speakers that the decoder names are better than those planned from the count.
    const bool names_speakers = std::popcount(static_cast<unsigned>(given->channelLayout())) == given->channels();
    if (audio->channels() == given->channels() && (!names_speakers || audio->channelLayout() == given->channelLayout()))
        return;
    audio->setChannels(given->channels());
    audio->setChannelLayout(given->channelLayout());
    if (audio->streamType() != StreamType::Lpcm) return;
    audio->setBytesPerFrame(0);
    audio->setBytesPerFrame(pcm_frame_bytes(*audio));
}

/// The layout that the encoder codes a number of channels in where it has no other speakers to keep; 0 for
/// channels without speakers, none for a count that it doesn't code.
std::optional<int> usual_layout(const SpeakerLayouts& coded, int channels) {
    for (const int layout : coded.layouts)
        if (std::popcount(static_cast<unsigned>(layout)) == channels) return layout;
    if (channels > 0 && channels <= coded.most_unnamed_channels) return 0;
    return std::nullopt;
}

/// The speakers of a layout, with a pair at the sides taken for the pair at the back where that is free: both are the
/// surround of a 5.1 source, which the encoders code alike.
int surround_as_back(int layout) {
    constexpr int kSides = ChannelLayout::SideLeft | ChannelLayout::SideRight;
    constexpr int kBacks = ChannelLayout::BackLeft | ChannelLayout::BackRight;
    return (layout & (kSides | kBacks)) == kSides ? layout ^ (kSides | kBacks) : layout;
}

/// An output that leaves its speakers open gets those that its encoder codes, or that its format has codes for where
/// PCM is coded anew: the source's where it has them, else the usual ones for the count, and no more channels than it
/// takes where the count is open too. Whether the PCM converter has to mix the source's speakers to them, where the
/// count alone wouldn't tell it. An encoder, not yet open, says which speakers it codes; one that says nothing, like a
/// format that codes any, gets what the pin plans.
bool settle_speakers(StreamInfo& planned, const StreamInfo& source, bool count_open, const SpeakerLayouts& coded) {
    AudioStreamInfo* audio = as_audio(&planned);
    const AudioStreamInfo* given = as_audio(&source);
    if (!audio || !given) return false;
    if (coded.layouts.empty() && coded.most_unnamed_channels == 0) return false;
    int channels = audio->channels();
    while (count_open && channels > 1 && !usual_layout(coded, channels)) --channels;
    const std::optional<int> usual = usual_layout(coded, channels);
    if (!usual) return false;  // the encoder refuses the count that the pin asks for
    const auto codes = [&](int layout) { return std::ranges::count(coded.layouts, layout) > 0; };
    const int layout =
        codes(given->channelLayout()) ? given->channelLayout() : surround_as_back(given->channelLayout());
    const bool names_speakers = std::popcount(static_cast<unsigned>(layout)) == given->channels();
    const bool same_count = given->channels() == channels;
    audio->setChannels(channels);
    if (*usual == 0) {  // channels without speakers, taken as they come
        audio->setChannelLayout(same_count ? given->channelLayout() : 0);
        return false;
    }
    const bool keeps_source = same_count && names_speakers && codes(layout);
    audio->setChannelLayout(keeps_source ? layout : *usual);
    // Speakers that the mixer doesn't place, such as those between the front ones, stay in their channels.
    return same_count && names_speakers && !keeps_source && pcmConverterMixes(layout, *usual);
}

/// An output that leaves its sample rate open takes its input's, unless its encoder codes other rates only: then the
/// lowest of them that keeps every frequency of the input, or else the highest, as a 96 kHz recording goes into layer
/// II at 48 kHz.
void settle_encoder_sample_rate(StreamInfo& planned, const Codec& encoder) {
    AudioStreamInfo* audio = as_audio(&planned);
    if (!audio || audio->sampleRate() <= 0) return;
    const std::span<const int> rates = encoder_sample_rates_of(encoder, *audio);
    if (rates.empty() || std::ranges::count(rates, audio->sampleRate()) > 0) return;
    const auto above = std::ranges::find_if(rates, [&](int rate) { return rate > audio->sampleRate(); });
    audio->setSampleRate(above != rates.end() ? *above : rates.back());
}

/// A rate that only bounds or estimates the input's, which the output took from it, is none to code at: the encoder
/// takes the one that it takes where none is given, as for an input that states no rate. Nor does the bound of the
/// input's headers hold the new coding.
void leave_estimated_bit_rate_open(StreamInfo& coded) {
    if (bitrate_is_estimate(coded)) coded.setBitrate(0);
    set_bitrate_bound(coded, 0);
}

/// A bit rate that the output took from its input, where its pin left the rate open, is no demand of the host. Where
/// the encoder can't code the stream at it (a layer III output of a 384 kbit/s layer II input, H.264 of a still
/// picture coded in a few kbit/s), the rate is left open again, with the mode if that came from the input too, and the
/// encoder codes at the rate it takes when none is given. A rate that the host set is refused with its cause.
void settle_inherited_bit_rate(StreamInfo& coded, const StreamInfo& plain, Codec& codec, const CodecParams* settings,
                               const StreamInfo* wanted) {
    if (coded.bitrate() == 0 || (wanted && wanted->bitrate() != 0)) return;
    if (codec.open(&plain, &coded, settings)) {
        codec.close();
        return;
    }
    coded.setBitrate(0);
    if (!wanted || wanted->bitrateMode() == BitrateMode::Unknown) coded.setBitrateMode(BitrateMode::Unknown);
}

/// A coding that states one of a few frame rates codes the nearest it can, where the rate is only inherited; a rate
/// that the host asks for is what the stream says, within a thousandth, or the job is refused.
void check_asked_frame_rate(const Codec& codec, const StreamInfo* wanted, const StreamInfo& chosen) {
    constexpr double kTolerance = 1e-3;
    const VideoStreamInfo* asked = as_video(wanted);
    const VideoStreamInfo* coded = as_video(&chosen);
    if (!asked || !coded || asked->frameRate() <= 0) return;
    if (std::abs(coded->frameRate() - asked->frameRate()) <= kTolerance * asked->frameRate()) return;
    std::ostringstream text;
    text.precision(10);
    text << "A frame rate of " << asked->frameRate() << " is not one that " << codec.name() << " codes; it would code "
         << coded->frameRate() << " pictures a second.";
    fail_with_codec_error(CodecError::InvalidParams, text.str());
}

/// A sample rate that the host asks for is the one that the stream has, or the job is refused: an encoder may code
/// a rate that its format's extension names at twice that rate, as MPEG audio does with those below 16 kHz.
void check_asked_sample_rate(Codec& codec, const StreamInfo& plain, const StreamInfo& coded,
                             const CodecParams* settings, const StreamInfo* wanted) {
    const AudioStreamInfo* asked = as_audio(wanted);
    if (!asked || asked->sampleRate() <= 0 || !codec.open(&plain, &coded, settings)) return;  // open says why
    const AudioStreamInfo* chosen = as_audio(codec.outputInfo());
    const int rate = chosen ? chosen->sampleRate() : 0;
    codec.close();
    if (rate <= 0 || rate == asked->sampleRate()) return;
    fail_with_codec_error(CodecError::InvalidParams, "A sample rate of " + std::to_string(asked->sampleRate()) +
                                                         " Hz is not one that " + std::string(codec.name()) +
                                                         " codes; it would code " + std::to_string(rate) + " Hz.");
}

/// Fields that the host asks for are what the stream codes, or the job is refused: an encoder of progressive pictures
/// only would code each frame of two fields as one picture and say nothing of its fields.
void check_asked_scan(Codec& codec, const StreamInfo& plain, const StreamInfo& coded, const CodecParams* settings,
                      const StreamInfo* wanted) {
    const VideoStreamInfo* asked = as_video(wanted);
    if (!asked || (asked->scanType() != ScanType::TopFieldFirst && asked->scanType() != ScanType::BottomFieldFirst))
        return;
    if (!codec.open(&plain, &coded, settings)) return;  // open says why
    const VideoStreamInfo* chosen = as_video(codec.outputInfo());
    const int scan = chosen ? chosen->scanType() : ScanType::Unknown;
    codec.close();
    if (scan == asked->scanType()) return;
    fail_with_codec_error(CodecError::InvalidParams, std::string("A scan type of ") +
                                                         scan_type_text(asked->scanType()) + " is not one that " +
                                                         codec.name() + " codes; it codes progressive pictures only.");
}

/// Whether the host asks for a display aspect, which becomes the nearest that the encoder's headers name, as MPEG-2
/// names four, before the pictures are fitted to it: they keep their shape between the bars where a player shows them
/// at the aspect that the stream states, rather than being fitted to the asked one and stretched to the stated one.
bool asks_display_ratio(const StreamInfo* wanted) {
    const VideoStreamInfo* asked = as_video(wanted);
    return asked && asked->displayRatioWidth() > 0 && asked->displayRatioHeight() > 0;
}

/// A scan that the output took from its input, where its pin left it open, is no demand of the host. For an encoder of
/// frames only the fields are made into progressive pictures on the way, as for a pin that asks for them, rather than
/// the job refused or each frame of two fields coded as one picture that says nothing of them.
void settle_inherited_scan(StreamInfo& coded, const Codec& codec, const StreamInfo* wanted) {
    VideoStreamInfo* video = as_video(&coded);
    const VideoStreamInfo* asked = as_video(wanted);
    if (!video || (asked && asked->scanType() != ScanType::Unknown) || codes_fields(codec, *video)) return;
    if (video->scanType() == ScanType::TopFieldFirst || video->scanType() == ScanType::BottomFieldFirst)
        video->setScanType(ScanType::Progressive);
}

/// Pictures keep their range where the output's coding can say it, as raw pictures do; else they are taken to video
/// range, which every coding takes for granted.
void settle_sample_range(StreamInfo& planned, const StreamInfo& source, bool says_full_range) {
    VideoStreamInfo* video = as_video(&planned);
    const VideoStreamInfo* given = as_video(&source);
    if (video && given) set_full_range(*video, says_full_range && is_full_range(*given));
}

/// What the input says of its colours: each number as its stream's headers state it, else as its container does.
/// A decoder whose coding fixes the matrix has the last word on it, and states it where neither states a colour.
std::optional<kvx::ColourDescription> colour_of_input(const InputBlock& input, const Filter* decoder) {
    constexpr uint16_t kUnspecified = kvx::ColourDescription::kUnspecified;
    const VideoStreamInfo* source = as_video(&input.info());
    const std::optional<kvx::ColourDescription> stream = source ? colour_description(*source) : std::nullopt;
    std::optional<kvx::ColourDescription> colour = input.colour();
    if (!colour) {
        colour = stream;
    } else if (stream) {
        const auto either = [](uint16_t own, uint16_t contained) { return own != kUnspecified ? own : contained; };
        colour->colour_primaries = either(stream->colour_primaries, colour->colour_primaries);
        colour->transfer_characteristics = either(stream->transfer_characteristics, colour->transfer_characteristics);
        colour->matrix_coefficients = either(stream->matrix_coefficients, colour->matrix_coefficients);
        if (stream->full_range) colour->full_range = stream->full_range;
    }
    if (const std::optional<uint16_t> matrix = decoder ? decoder->matrixOfCoding() : std::nullopt) {
        if (!colour) colour.emplace();
        colour->matrix_coefficients = *matrix;
    }
    return colour;
}

/// Pictures coded anew keep the colours that their input states, where nothing on the way changes their matrix: none
/// survives a pass through RGB. A change of range is told as the output has it.
void settle_colour(StreamInfo& planned, const StreamInfo& from, const InputBlock& input, const Filter* decoder) {
    VideoStreamInfo* video = as_video(&planned);
    const VideoStreamInfo* decoded = as_video(&from);
    if (!video) return;
    std::optional<kvx::ColourDescription> colour = colour_of_input(input, decoder);
    if (!decoded || is_rgb(decoded->colorFormat()) || is_rgb(video->colorFormat())) colour.reset();
    const bool full_chroma =
        video->colorFormat() == ColorFormat::YUV444 || video->colorFormat() == ColorFormat::YUV444A;
    if (colour) colour = kvx::carried_by_headers(*colour, full_chroma);
    const bool full_range = is_full_range(*video);
    if (colour && colour->full_range.value_or(decoded && is_full_range(*decoded)) != full_range)
        colour->full_range = full_range;
    set_colour_description(*video, colour);
}

/// The encoder for an output, not yet told what it codes.
Configured<Codec, CodecParams> create_encoder_codec(const StreamInfo& coded, const ParameterList* params) {
    return create_codec(uncompressed_type_of(coded), coded.streamType(), coded.mediaType(), params);
}

Filter create_encoder(OutputBlock& output, const Configured<Codec, CodecParams>& configured, const StreamInfo* wanted) {
    StreamInfo& coded = output.info();
    const auto& [codec, codec_params] = configured;
    settle_inherited_scan(coded, *codec, wanted);
    const Ref<StreamInfo> plain = encoder_input_of(*codec, coded);
    if (!plain) fail_for_lack_of_codec(uncompressed_type_of(coded), coded.streamType());
    leave_estimated_bit_rate_open(coded);
    settle_inherited_bit_rate(coded, *plain, *codec, codec_params.get(), wanted);
    check_asked_sample_rate(*codec, *plain, coded, codec_params.get(), wanted);
    check_asked_scan(*codec, *plain, coded, codec_params.get(), wanted);

    Filter encoder(BlockKind::kEncoder, codec, codec_params, *plain, coded);
    const ChosenAtOpen chosen = chosen_at_open_by(*codec);
    const bool settles_aspect = asks_display_ratio(wanted);
    if (chosen != ChosenAtOpen::kNothing || settles_aspect) encoder.learnOutputFromCodec(settles_aspect);
    if (chosen == ChosenAtOpen::kFormat) encoder.outputInfo().copyTo(&coded);
    VideoStreamInfo* video = as_video(&coded);
    const VideoStreamInfo* learnt = as_video(&encoder.outputInfo());
    if (chosen == ChosenAtOpen::kFrameRate && video && learnt) {
        check_asked_frame_rate(*codec, wanted, *learnt);
        video->setFrameRate(learnt->frameRate());
    }
    if (settles_aspect && video && learnt) {
        video->setDisplayRatioWidth(learnt->displayRatioWidth());
        video->setDisplayRatioHeight(learnt->displayRatioHeight());
    }
    // Tags in front of the stream would spoil a container's track.
    const bool container_has_the_tags = writes_tags_ahead(*codec) && output.output().hasMuxer();
    if (output.output().metadata() && !container_has_the_tags) encoder.setMetadata(output.output().metadata());
    return encoder;
}

/// Whether a copy would show pictures that the input only decodes: those of its lead-in, as where an MP4 edit starts
/// after the key picture before it, and those beyond its end that pictures before the end refer to, in an output that
/// can't mark them again, and those from the key picture before a seek time up to that time, where the coding can be
/// encoded anew.
bool copy_shows_decoded_only(const Chain& chain) {
    if (chain.input.info().mediaType() != MediaType::Video) return false;
    if (chain.input.input().seekTime() > 0)
        return find_conversion(StreamType::UncompressedVideo, chain.output.info().streamType()) != nullptr;
    const bool lead_in = chain.input.leadIn() > 0 && !chain.input.leadInIsNoted();
    return (lead_in || chain.input.decodedPastEnd()) && !containerMarksLeadIn(chain.output.output().containerType());
}

/// Whether the output would show pictures of a varying rate at the one rate that its stream states, as an elementary
/// file does, and a program stream for the pictures it leaves unstamped. A copy can't: its stream states another rate.
bool loses_picture_times(const Chain& chain) {
    return chain.input.variableFrameRate() && !chain.output.output().keepsPictureTimes();
}

/// Whether the pictures that an encoder is given keep the varying intervals of the input: the output keeps their times,
/// and the host asks no rate, to which a converter would take them.
bool keeps_varying_intervals(const Chain& chain, const StreamInfo* wanted) {
    const VideoStreamInfo* asked = as_video(wanted);
    return chain.input.variableFrameRate() && chain.output.output().keepsPictureTimes() &&
           !(asked && asked->frameRate() > 0);
}

/// The rate at which an output that keeps no picture's time takes the pictures of a varying rate each once, where the
/// host leaves the rate open: the rate they average over the input's duration, so that they play as long. 0 where
/// they are instead put on the grid of the rate that the output states: a program stream stamps some of them, and
/// the others must keep to that rate between them.
double rate_taking_each_picture_once(const Chain& chain, const StreamInfo* wanted) {
    const VideoStreamInfo* asked = as_video(wanted);
    if (!loses_picture_times(chain) || !chain.output.output().keepsNoPictureTime() || (asked && asked->frameRate() > 0))
        return 0;
    return chain.input.averageFrameRate();
}

}  // namespace

void buildStreamConversionChain(Chain& chain, const ParameterList* params, const StreamInfo* wanted) {
    const AudioStreamInfo* wanted_audio = as_audio(wanted);
    const bool channels_open = wanted_audio && wanted_audio->channels() == 0 && wanted_audio->channelLayout() == 0;
    const bool copy_asked = wanted && wanted->streamType() == StreamType::Unknown;
    const StreamInfo& source = chain.input.info();
    const StreamInfo& target = chain.output.info();
    const bool source_is_coded = !is_uncompressed(source.streamType());
    if (source.mediaType() != target.mediaType()) fail_for_lack_of_codec(source.streamType(), target.streamType());
    // A coding that the input already has is copied, where the copy is exact and its framing fits the output, and
    // the stream keeps to it.
    if (source_is_coded && formatsMatch(source, target) && !reencodeRequested(params) &&
        (copy_asked || (!copy_shows_decoded_only(chain) && !loses_picture_times(chain) && frames_for_copy(chain) &&
                        !chain.input.changesCoding()))) {
        if (!copy_asked) chain.recodeAtChangeOfCoding(params);
        return;
    }
    const double rate_once = rate_taking_each_picture_once(chain, wanted);
    if (rate_once > 0) as_video(&chain.output.info())->setFrameRate(rate_once);

    Filters& filters = chain.filters;
    const StreamInfo* from = &source;
    const StreamInfo* to = &target;
    auto gap = filters.end();
    if (source_is_coded) {
        filters.push_back(create_decoder(chain.input, params));
        // An output without times of its own shows each picture for a period.
        if (source.mediaType() == MediaType::Video && !chain.input.variableFrameRate() &&
            !chain.output.output().keepsNoPictureTime())
            filters.back().presentPicturesInTurn();
        from = &filters.back().outputInfo();
        if (channels_open) take_decoded_channels(chain.output.info(), *from);
    }
    // The encoder's settings and refusals are those of the output stream that it codes, which they name.
    const std::string encoded_stream = chain.output.title();
    const auto naming_the_encoded_stream = [&](auto&& step) {
        try {
            return step();
        } catch (Failure& failure) {
            failure.error.closeHintWith(encoded_stream);
            throw;
        }
    };
    const Configured<Codec, CodecParams> encoder =
        is_uncompressed(target.streamType())
            ? Configured<Codec, CodecParams>{}
            : naming_the_encoded_stream([&] { return create_encoder_codec(target, params); });
    if (encoder.params && keeps_varying_intervals(chain, wanted))
        stateNoFixedRate(target.streamType(), *encoder.params);
    settle_sample_range(
        chain.output.info(), *from,
        (!encoder.component || codes_full_range(*encoder.component)) && chain.output.output().takesFullRange());
    settle_colour(chain.output.info(), *from, chain.input, source_is_coded ? &filters.back() : nullptr);
    bool remix = false;
    if (encoder.component) {
        naming_the_encoded_stream([&] {
            if (wanted_audio && wanted_audio->channelLayout() == 0)
                remix = settle_speakers(chain.output.info(), *from, channels_open,
                                        encoder_speakers_of(*encoder.component, *as_audio(&target)));
            if (wanted_audio && wanted_audio->sampleRate() == 0)
                settle_encoder_sample_rate(chain.output.info(), *encoder.component);
            gap = filters.insert(gap, create_encoder(chain.output, encoder, wanted));
        });
        gap->nameEncodedStream(encoded_stream);
        to = &gap->inputInfo();
    } else if (wanted_audio && wanted_audio->streamType() == StreamType::Lpcm && wanted_audio->channelLayout() == 0) {
        const PcmForms forms = chain.output.output().pcmForms();
        remix = settle_speakers(chain.output.info(), *from, channels_open, {.layouts = forms.channel_layouts});
    }
    // Pictures taken each once are told to have the rate that the encoder takes, the nearest that it can state.
    Ref<StreamInfo> taken;
    if (rate_once > 0) {
        taken = clone_of(from);
        as_video(taken.get())->setFrameRate(as_video(to)->frameRate());
        from = taken.get();
    }
    // The converters are planned from the form that a decoder is taken to give, before it has seen the stream. Where
    // none converts that form, a decoder that refuses the stream names the cause.
    Filters converters;
    try {
        converters = create_converters(*from, *to, params, remix, loses_picture_times(chain) && rate_once == 0);
    } catch (Failure& failure) {
        const auto decoder = std::ranges::find(filters, BlockKind::kDecoder, &Filter::kind);
        if (decoder != filters.end()) decoder->failIfRefused();
        failure.error.leadHintWith(conversionTitle(chain));
        throw;
    }
    const std::string title = conversionTitle(chain);
    for (Filter& converter : converters) converter.nameConversion(title);
    filters.splice(gap, converters);
}

std::string conversionTitle(const Chain& chain) {
    const InputBlock& input = chain.input;
    return stream_title("Input", input.input().socketIndex(), input.streamIndex(), input.info()) + " to output #" +
           std::to_string(chain.output.output().socketIndex());
}

}  // namespace kovix::corvana
