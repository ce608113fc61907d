// What an encoder says it takes is what it codes: the engine plans a chain by these declarations alone, so one that
// disagrees with the encoder would have sound mixed to speakers that the stream then doesn't carry, or a job refused.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "api/conversion_registry.h"
#include "api/media_sample.h"
#include "api/metadata.h"
#include "api/stream_info.h"
#include "api/uncompressed_form.h"
#include "engine/components/components.h"
#include "support/files.h"
#include "support/judge.h"
#include "support/signals.h"

namespace kovix::corvana {
namespace {

using namespace codecs;
using support::Bytes;

constexpr int kSampleRate = 48000;

Ref<StreamInfo> coded_stream(const Conversion& conversion, int subtype) {
    Ref<StreamInfo> info;
    if (conversion.mediaType == MediaType::Audio) {
        const Ref<AudioStreamInfo> audio = create_audio_stream_info();
        audio->setSampleRate(kSampleRate);
        audio->setChannels(2);
        audio->setChannelLayout(ChannelLayout::Stereo);
        info = audio;
    } else {
        const Ref<VideoStreamInfo> video = create_video_stream_info();
        video->setFrameWidth(64);
        video->setFrameHeight(48);
        video->setFrameRate(25);
        info = video;
    }
    info->setStreamType(conversion.outputType);
    info->setStreamSubType(subtype);
    return info;
}

/// The subtypes that choose what an encoder codes: MPEG audio's layers, G.726's orders of codes in a byte.
std::vector<int> subtypes_of(int type) {
    if (type == StreamType::G726Adpcm) return {StreamSubType::G726MsbFirst, StreamSubType::G726LsbFirst};
    if (type != StreamType::MpegAudio) return {StreamSubType::Unknown};
    return {StreamSubType::MpegAudioLayer1, StreamSubType::MpegAudioLayer2, StreamSubType::MpegAudioLayer3};
}

/// The units that an open codec gives for `input`, and then for the end of the input.
std::vector<Bytes> run(Codec& codec, const Bytes& input_bytes) {
    std::vector<Bytes> units;
    const Ref<MediaSample> input = create_media_sample();
    assign_data(*input, input_bytes);
    input->setStartTime(0);
    const auto step = [&](MediaSample* sample) {
        const Ref<MediaSample> output = create_media_sample();
        output->setBuffer(create_media_buffer(std::max(codec.outputBufferSize(), 1 << 16)).get());
        const bool succeeded = codec.process(sample, output.get());
        const ErrorInfoImpl& error = *codec.errorInfo();
        EXPECT_TRUE(succeeded || error.isCodecError(CodecError::NoOutput) ||
                    (!sample && error.isCodecError(CodecError::EndOfStream)))
            << codec.name() << ' ' << error.code();
        if (has_data(output.get())) units.emplace_back(bytes_of(output.get()).begin(), bytes_of(output.get()).end());
        return succeeded && (sample || has_data(output.get()));
    };
    while (has_data(input.get()) && step(input.get())) {
    }
    while (step(nullptr)) {
    }
    return units;
}

/// The channels of the sound that the stream's own decoder reads from `units`.
int decoded_channels(const StreamInfo& coded, const std::vector<Bytes>& units) {
    const Ref<Codec> decoder = createCodecForConversion(coded.streamType(), StreamType::Lpcm, nullptr).component;
    EXPECT_TRUE(decoder && decoder->open(&coded, pcm_16_bit_form_of(coded).get(), nullptr));
    if (!decoder || !decoder->isOpen()) return 0;
    Bytes stream;
    for (const Bytes& unit : units) stream.insert(stream.end(), unit.begin(), unit.end());
    const std::vector<Bytes> decoded = coded.streamType() == StreamType::Vorbis ? [&] {
        // Vorbis packets come one by one, the three headers first.
        std::vector<Bytes> frames;
        for (const Bytes& unit : units) {
            const std::vector<Bytes> some = run(*decoder, unit);
            frames.insert(frames.end(), some.begin(), some.end());
        }
        return frames;
    }() : run(*decoder, stream);
    EXPECT_FALSE(decoded.empty());
    const AudioStreamInfo* sound = as_audio(decoder->outputInfo());
    return sound ? sound->channels() : 0;
}

/// Every encoder in the tables, with the description of a stream that it codes for each of its subtypes.
template <typename Visit>
void for_each_encoder(Visit visit) {
    for (const Conversion& conversion : get_conversion_registry()) {
        if (!is_uncompressed(conversion.inputType)) continue;
        const Ref<Codec> encoder =
            createCodecForConversion(conversion.inputType, conversion.outputType, nullptr).component;
        if (!encoder) continue;
        for (const int subtype : subtypes_of(conversion.outputType)) {
            SCOPED_TRACE(std::string(encoder->name()) + " subtype " + std::to_string(subtype));
            visit(*encoder, conversion, *coded_stream(conversion, subtype));
        }
    }
}

TEST(EncoderDeclarations, EveryEncoderTakesItsOwnStreamUncompressed) {
    for_each_encoder([](Codec& encoder, const Conversion& conversion, StreamInfo& coded) {
        const Ref<StreamInfo> plain = encoder_input_of(encoder, coded);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->streamType(), conversion.inputType);
        EXPECT_EQ(plain->mediaType(), coded.mediaType());
        if (const VideoStreamInfo* pictures = as_video(plain.get())) {
            EXPECT_EQ(pictures->frameWidth(), 64);
            EXPECT_NE(pictures->colorFormat(), ColorFormat::Unknown);
        } else {
            EXPECT_EQ(as_audio(plain.get())->channels(), 2);
            EXPECT_EQ(as_audio(plain.get())->sampleRate(), kSampleRate);
        }
    });
}

// Each layout that an encoder names, and a count of channels without speakers where it takes those, opens it, and the
// stream carries that many channels: as its decoder here reads them and, where the judge reads the coding, as it does.
TEST(EncoderDeclarations, EachDeclaredLayoutIsCodedInItsChannels) {
    const support::TempDir dir;
    int layouts_tried = 0;
    for_each_encoder([&](Codec& encoder, const Conversion& conversion, StreamInfo& coded) {
        AudioStreamInfo* audio = as_audio(&coded);
        if (!audio) return;
        const SpeakerLayouts speakers = encoder_speakers_of(encoder, *audio);
        // At a rate that the encoder codes, where it names its rates.
        const std::span<const int> rates = encoder_sample_rates_of(encoder, *audio);
        const int rate = rates.empty() || std::ranges::count(rates, kSampleRate) > 0 ? kSampleRate : rates.front();
        audio->setSampleRate(rate);
        std::vector<int> layouts(speakers.layouts.begin(), speakers.layouts.end());
        // Channels without speakers, as negative counts: one more than the named ones have, and the most.
        if (speakers.most_unnamed_channels > 0) {
            layouts.push_back(-(static_cast<int>(speakers.layouts.size()) + 1));
            layouts.push_back(-speakers.most_unnamed_channels);
        }
        for (const int layout : layouts) {
            const int channels = layout < 0 ? -layout : std::popcount(static_cast<unsigned>(layout));
            audio->setChannels(channels);
            audio->setChannelLayout(layout < 0 ? 0 : layout);
            SCOPED_TRACE(std::to_string(channels) + " channels, layout " + std::to_string(layout));
            ASSERT_TRUE(encoder.open(encoder_input_of(encoder, coded).get(), &coded, nullptr))
                << encoder.errorInfo()->code();
            std::vector<double> frequencies(channels);
            for (int channel = 0; channel < channels; ++channel) frequencies[channel] = 200 + 50 * channel;
            const std::vector<Bytes> units =
                run(encoder, support::bytes_of(support::tones(frequencies, rate, rate / 5)));
            const Ref<StreamInfo> written = clone_of(encoder.outputInfo());
            encoder.close();
            ASSERT_FALSE(units.empty());
            EXPECT_EQ(as_audio(written.get())->channels(), channels);
            EXPECT_EQ(decoded_channels(*written, units), channels);
            ++layouts_tried;

            // The judge reads MPEG audio without its multichannel extension, and Vorbis only in a container.
            const bool judged = conversion.outputType == StreamType::Aac ||
                                (conversion.outputType == StreamType::MpegAudio && channels <= 2);
            if (!judged) continue;
            Bytes stream;
            for (const Bytes& unit : units) stream.insert(stream.end(), unit.begin(), unit.end());
            const std::string path = dir.write("stream", stream);
            const std::string format = conversion.outputType == StreamType::Aac ? "aac" : "mp3";
            EXPECT_EQ(support::ffprobe("-f " + format + " -show_entries stream=channels -of csv=p=0 " + path),
                      std::to_string(channels));
        }
    });
    EXPECT_GE(layouts_tried, 30);
}

// A format that an encoder changes at open without saying so would leave the chain feeding it sound as planned. Of
// pictures, an encoder that says it chooses the rate does: those of H.261 and H.263 report the clock on which they
// time each picture, whatever the rate of the pictures.
TEST(EncoderDeclarations, WhatAnEncoderChoosesAtOpenItSays) {
    int opened = 0;
    for_each_encoder([&](Codec& encoder, const Conversion&, StreamInfo& coded) {
        // A rate that few codings state, and sizes that every video coding here has.
        if (AudioStreamInfo* audio = as_audio(&coded)) audio->setSampleRate(44100);
        if (VideoStreamInfo* video = as_video(&coded)) {
            video->setFrameWidth(352);
            video->setFrameHeight(288);
            video->setFrameRate(26);
        }
        if (!encoder.open(encoder_input_of(encoder, coded).get(), &coded, nullptr)) {
            // Only the speech codecs refuse such sound, where the chain opens them to learn their format.
            EXPECT_EQ(chosen_at_open_by(encoder), ChosenAtOpen::kFormat) << encoder.errorInfo()->code();
            return;
        }
        ++opened;
        const StreamInfo& written = *encoder.outputInfo();
        const ChosenAtOpen chosen = chosen_at_open_by(encoder);
        if (const VideoStreamInfo* video = as_video(&written)) {
            EXPECT_TRUE(chosen != ChosenAtOpen::kFrameRate || video->frameRate() != 26);
        } else {
            const AudioStreamInfo& audio = *as_audio(&written);
            const bool changed = audio.sampleRate() != 44100 || audio.channels() != 2;
            EXPECT_TRUE(!changed || chosen == ChosenAtOpen::kFormat) << audio.sampleRate() << " Hz";
        }
        encoder.close();
    });
    EXPECT_GE(opened, 12);
}

// The chain keeps the tags from an encoder whose stream goes into a container, where bytes ahead of the stream would
// be taken for coded data.
TEST(EncoderDeclarations, AnEncoderThatWritesTagsAheadOfItsStreamSays) {
    for_each_encoder([](Codec& encoder, const Conversion& conversion, StreamInfo& coded) {
        if (conversion.mediaType != MediaType::Audio) return;
        const Ref<Metadata> tags = create_metadata();
        add_attribute(*tags, "Title", u"7");
        encoder.setMetadata(tags.get());
        if (!encoder.open(encoder_input_of(encoder, coded).get(), &coded, nullptr)) return;
        const std::vector<Bytes> units = run(encoder, support::bytes_of(support::tones({440, 550}, kSampleRate, 4800)));
        encoder.close();
        ASSERT_FALSE(units.empty());
        const bool tag_ahead = units[0].size() >= 3 && std::string(units[0].begin(), units[0].begin() + 3) == "ID3";
        EXPECT_EQ(tag_ahead, writes_tags_ahead(encoder));
    });
}

}  // namespace
}  // namespace kovix::corvana
