/*
 * Runs the AAC encoder, decoder and bitstream filter through the codec interface and compares
 * their units, times and error codes. Most tests get their streams by encoding the same two-tone
 * signal, so one framing can be checked against another for identical sound. `run` carries the
 * protocol for them: it feeds each input until it is used up, then drains the codec with null
 * samples. `encode` and `decode` wrap it with a fresh codec for each call, so no state passes
 * between runs. The filter tests mix such streams with handmade units whose framed bytes can be
 * predicted.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "adapters/audio/aac/aac_bitstream_filter.h"
#include "adapters/audio/aac/aac_codecs.h"
#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "support/files.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kovix::codecs {
namespace {

using support::Bytes;

// A frame holds 1024 samples of each channel, about 23.2 ms at the rate that `audio` sets.
constexpr double kFrameSeconds = 1024.0 / 44100;

Ref<AudioStreamInfo> audio(int type, int subtype = StreamSubType::Unknown, int channels = 2, int bits = 16) {
    Ref<AudioStreamInfo> info = create_audio_stream_info();
    info->setStreamType(type);
    info->setStreamSubType(subtype);
    info->setChannels(channels);
    info->setSampleRate(44100);
    info->setBitsPerSample(bits);
    return info;
}

Ref<AudioDecoderParams> config_params(const Bytes& config) {
    const auto params = make_ref<AudioDecoderParams>();
    params->decoderConfig = copy_to_media_buffer(config);
    return params;
}

struct Output {
    // Entry i here and entry i of `start_times` come from the same output sample.
    std::vector<Bytes> units;
    std::vector<double> start_times;

    Bytes joined() const {
        Bytes whole;
        for (const Bytes& unit : units) whole.insert(whole.end(), unit.begin(), unit.end());
        return whole;
    }
};

/// Drives an open codec as the engine does. The inputs are a frame apart, from 2.5 s on.
Output run(Codec& codec, const std::vector<Bytes>& inputs) {
    Output result;
    const Ref<MediaSample> input = create_media_sample(), output = create_media_sample();
    // The buffer has at least one byte, even for a codec that reports a size of 0.
    output->setBuffer(create_media_buffer(std::max(codec.outputBufferSize(), 1)).get());
    const auto step = [&](MediaSample* sample) {
        output->clear();
        const bool succeeded = codec.process(sample, output.get());
        // Feeding must succeed. While draining, a failure is accepted if it is `NoOutput`, which
        // ends the stream.
        EXPECT_TRUE(succeeded || (!sample && codec.errorInfo()->isCodecError(CodecError::NoOutput)))
            << codec.errorInfo()->code();
        if (has_data(output.get())) {
            result.units.emplace_back(bytes_of(output.get()).begin(), bytes_of(output.get()).end());
            result.start_times.push_back(output->startTime());
        }
        // Feeding may go on without output, since a codec can hold back input. Draining stops at
        // the first call that gives nothing; otherwise a codec that succeeds with no data would
        // keep the loop below running for ever.
        return succeeded && (sample || has_data(output.get()));
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        assign_data(*input, inputs[i]);
        input->setStartTime(2.5 + static_cast<double>(i) * kFrameSeconds);
        // One input may take several calls, as a codec can use part of it and leave the rest in
        // the sample. A failed step gives up on this input instead of offering it again.
        while (has_data(input.get()) && step(input.get())) {
        }
    }
    while (step(nullptr)) {
    }
    return result;
}

const std::vector<int16_t> kSource = support::tones({440, 1000}, 44100, 40000);

Output encode(int subtype, size_t piece_bytes = 1000) {
    const Ref<Codec> encoder = create_aac_encoder();
    EXPECT_TRUE(encoder->open(audio(StreamType::Lpcm).get(), audio(StreamType::Aac, subtype).get(), nullptr));
    const Bytes pcm = support::bytes_of(kSource);
    std::vector<Bytes> pieces;
    // The default of 1000 bytes is 250 stereo samples, so pieces don't line up with the 4096 bytes
    // of PCM that make a frame.
    for (size_t i = 0; i < pcm.size(); i += piece_bytes)
        pieces.emplace_back(&pcm[i], pcm.data() + std::min(i + piece_bytes, pcm.size()));
    Output output = run(*encoder, pieces);
    EXPECT_EQ(encoder->outputInfo()->streamSubType(), subtype);
    return output;
}

Output decode(const std::vector<Bytes>& inputs, int subtype, const CodecParams* params = nullptr) {
    // The output is asked for with 0 channels, so the channel count has to come from the stream.
    // The 4 bytes a frame checked below are two channels of 16 bits.
    const Ref<Codec> decoder = create_aac_decoder();
    EXPECT_TRUE(decoder->open(audio(StreamType::Aac, subtype).get(), audio(StreamType::Lpcm, 0, 0).get(), params));
    EXPECT_FALSE(decoder->errorInfo()->failed());
    Output output = run(*decoder, inputs);
    EXPECT_EQ(as_audio(decoder->outputInfo())->bytesPerFrame(), 4);
    return output;
}

TEST(AacAdapters, EncoderGivesUpAllOfItsInputHoweverItArrives) {
    const Output adts = encode(StreamSubType::AacAdts);
    // 40000 samples a channel fill 39.06 frames, so 40 units carry the source, and draining brings
    // two more.
    ASSERT_EQ(adts.units.size(), 40u + 2);
    // Times count on from the first input by the sound encoded, not by the stamps of later pieces:
    // unit 3 starts at byte 12288, in piece 12, which `run` stamps twelve frames after the first.
    EXPECT_DOUBLE_EQ(adts.start_times[3], 2.5 + 3 * kFrameSeconds);
    EXPECT_EQ(encode(StreamSubType::AacAdts, 100000).units, adts.units);

    std::vector<int16_t> decoded = support::samples_of<int16_t>(decode(adts.units, StreamSubType::AacAdts).joined());
    // Drops the codec delay of 2048 samples in each of two interleaved channels. The 42 units hold
    // 86016 values, so 81920 remain, and the resize cuts the surplus at the end.
    decoded.erase(decoded.begin(), decoded.begin() + 2 * 2048);
    decoded.resize(kSource.size());
    EXPECT_GT(support::snr(kSource, decoded), 30);
}

TEST(AacAdapters, DecoderGivesTheSameSoundAndTimesInEveryFraming) {
    const Bytes adts = encode(StreamSubType::AacAdts).joined();
    const Output expected = decode({adts}, StreamSubType::AacAdts);
    ASSERT_EQ(expected.units.size(), 42u);

    Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 2, 0, 0};  // several input units long
    // The tag is a 10-byte header and 32768 bytes of zeros. The decoder has to pass over it
    // without giving a unit or shifting the times.
    tagged.resize(10 + 32768);
    tagged.insert(tagged.end(), adts.begin(), adts.end());
    // ADTS goes in as one input, so the decoder must find the frames and count the times itself.
    // Raw units carry no headers to find them by, so they go in one at a time, with their
    // configuration passed beside them.
    for (const Output& output :
         {decode({tagged}, StreamSubType::AacAdts),
          decode(encode(StreamSubType::AacAdif).units, StreamSubType::AacAdif),
          decode(encode(StreamSubType::AacRaw).units, StreamSubType::AacMp4, config_params({0x12, 0x10}).get())}) {
        EXPECT_EQ(output.units, expected.units);
        EXPECT_NEAR(output.start_times.at(10), 2.5 + 10 * kFrameSeconds, 1e-9);
    }
}

// A decoder that gathers bytes into units of its own leaves the rest of a packet where it stopped taking them, which is
// anywhere in a frame. The rest comes again as a packet, and a packet lasts as long as the frames that begin in it: the
// counting goes back to where the part taken ends, where a rest that didn't begin a frame had given nothing back and
// been counted from the next header found, so that pushed sound after it was timed frames late.
TEST(AacAdapters, PacketLengthsGoBackToWhereARestOfAPacketBegins) {
    const Bytes adts = encode(StreamSubType::AacAdts).joined();
    std::vector<size_t> starts;  // of the frames, by their frame_length (ISO/IEC 13818-7 6.2.1)
    // The length has 13 bits: two from byte 3, eight from byte 4 and three from byte 5. Bytes
    // 0x80, 0x0D, 0x7F give 0 + 104 + 3 = 107, header included. The bound keeps these reads inside
    // the stream.
    for (size_t at = 0; at + 6 < adts.size(); at += (adts[at + 3] & 3u) << 11 | adts[at + 4] << 3 | adts[at + 5] >> 5)
        starts.push_back(at);
    ASSERT_EQ(starts.size(), 42u);
    const Ref<Codec> decoder = create_aac_decoder();
    // A piece that ends inside a frame, or inside its header, which the next piece completes.
    for (const size_t piece : {starts[6] + 10, starts[6] + 5}) {
        // The rest begins at a frame, just after its start, within its header, on its last byte,
        // or in a later frame.
        for (const size_t taken : {starts[3], starts[3] + 1, starts[3] + 4, starts[4] - 1, starts[5] + 1}) {
            SCOPED_TRACE(testing::Message() << "piece " << piece << ", taken " << taken);
            // New for each case, so that no count is left over from the one before.
            const std::unique_ptr<PacketLengths> lengths =
                packet_lengths_of(decoder.get(), *audio(StreamType::Aac, StreamSubType::AacAdts));
            ASSERT_TRUE(lengths);
            const std::span<const uint8_t> stream(adts);
            // Frames 0 to 6 begin in the piece, and frame 6 counts although even its header may be
            // cut short.
            EXPECT_EQ(lengths->advance(stream.first(piece)), 7 * 1024);
            const int64_t back = lengths->takeBack(stream.subspan(taken, piece - taken));
            // Gives back the frames that begin in the rest. From `starts[3]` these are frames 3 to
            // 6, so 4096; one byte later frame 3 no longer counts, which leaves 3072.
            EXPECT_EQ(back, 1024 * std::ranges::count_if(starts, [&](size_t at) { return at >= taken && at < piece; }));
            EXPECT_EQ(lengths->advance(stream.subspan(taken, piece - taken)), back);
            // Frames 7, 8 and 9. The end of frame 6 comes first and must not be counted again.
            EXPECT_EQ(lengths->advance(stream.subspan(piece, starts[10] - piece)), 3 * 1024);
        }
    }
}

TEST(AacAdapters, EncoderLimitsTheBitRate) {
    const Ref<Codec> encoder = create_aac_encoder();
    const Ref<AudioStreamInfo> output = audio(StreamType::Aac);
    output->setBitrate(256000);
    ASSERT_TRUE(encoder->open(audio(StreamType::Lpcm, 0, 1).get(), output.get(), nullptr));
    // The open succeeds with a lower rate instead of refusing: 158760 is 3.6 bits for each of the
    // 44100 mono samples in a second.
    EXPECT_EQ(encoder->outputInfo()->bitrate(), 158760);
}

TEST(AacAdapters, SayWhyTheyRefuse) {
    const Ref<Codec> encoder = create_aac_encoder(), decoder = create_aac_decoder();
    const auto pcm = audio(StreamType::Lpcm), aac = audio(StreamType::Aac),
               mp4 = audio(StreamType::Aac, StreamSubType::AacMp4);
    // The call under test is an argument, so it has finished before `errorInfo` is read. 0 stands
    // for success.
    const auto refusal = [](Codec& codec, bool succeeded) { return succeeded ? 0 : codec.errorInfo()->code(); };
    EXPECT_EQ(refusal(*encoder, encoder->open(audio(StreamType::Lpcm, 0, 2, 24).get(), aac.get(), nullptr)),
              CodecError::Unsupported);
    EXPECT_EQ(refusal(*encoder, encoder->open(aac.get(), aac.get(), nullptr)), CodecError::Failed);
    EXPECT_EQ(refusal(*decoder, decoder->open(mp4.get(), pcm.get(), nullptr)), CodecError::InvalidParams);
    // One bit away from the configuration that the decoding tests use, and yet refused.
    EXPECT_EQ(refusal(*decoder, decoder->open(mp4.get(), pcm.get(), config_params({0x12, 0x14}).get())),
              CodecError::Unsupported);

    const Ref<MediaSample> input = create_media_sample(), output = create_media_sample();
    assign_data(*input, Bytes(10000, 1));
    // None of the opens above succeeded, so the decoder is still closed here. This check has to
    // come before the next line.
    EXPECT_EQ(refusal(*decoder, decoder->process(input.get(), output.get())), CodecError::Failed);
    ASSERT_TRUE(decoder->open(aac.get(), pcm.get(), nullptr));
    // A second open is refused but leaves the codec open, as the calls below still get answers
    // about their buffers and data.
    EXPECT_EQ(refusal(*decoder, decoder->open(aac.get(), pcm.get(), nullptr)), CodecError::InvalidOperation);
    output->setBuffer(create_media_buffer(decoder->outputBufferSize() - 1).get());
    // One byte too few is reported ahead of the unusable input, which the same sample shows once
    // the buffer is large enough.
    EXPECT_EQ(refusal(*decoder, decoder->process(input.get(), output.get())), CodecError::NotEnoughBuffer);
    output->setBuffer(create_media_buffer(decoder->outputBufferSize()).get());
    EXPECT_EQ(refusal(*decoder, decoder->process(input.get(), output.get())), CodecError::Unsupported);
}

Ref<Codec> open_filter(const Bytes& config) {
    const Ref<Codec> filter = create_aac_bitstream_filter();
    // The result is left for the caller to find with `isOpen`. The temporary parameters live until
    // the call returns, so the bare pointers are good for its length.
    filter->open(audio(StreamType::Aac, StreamSubType::AacMp4).get(),
                 audio(StreamType::Aac, StreamSubType::AacAdts).get(),
                 config.empty() ? nullptr : config_params(config).get());
    return filter;
}

TEST(AacBitstreamFilter, TakesItsHeadersFromTheConfiguration) {
    const std::pair<Bytes, Bytes> cases[] = {
        {{}, {0xFF, 0xF9, 0x50, 0x80, 0x0D, 0x7F, 0xFC}},
        {{0x0A, 0x08}, {0xFF, 0xF9, 0x10, 0x40, 0x0D, 0x7F, 0xFC}},              // Main, mono
        {{0x22, 0x10}, {0xFF, 0xF1, 0xD0, 0x80, 0x0D, 0x7F, 0xFC}},              // LTP, which MPEG-2 lacks
        {{0x2B, 0x92, 0x08, 0x00}, {0xFF, 0xF9, 0x5C, 0x80, 0x0D, 0x7F, 0xFC}},  // SBR on a 22050 Hz core
    };
    // Copies each pair, so that the header can be extended to the whole expected frame: 7 bytes,
    // then the 100 of the payload.
    for (auto [config, frame] : cases) {
        frame.resize(107, 9);
        EXPECT_EQ(run(*open_filter(config), {Bytes(100, 9)}).joined(), frame);
    }
}

TEST(AacBitstreamFilter, CarriesAProgramConfigIntoTheStream) {
    const Output raw = encode(StreamSubType::AacRaw);
    // This configuration holds a channel layout that an ADTS header has no room for, so the filter
    // has to put it into the stream. The decoder gets no parameters for the framed units and must
    // still give the same sound as from the raw ones.
    const Output framed = run(*open_filter({0x12, 0x00, 0x05, 0x04, 0x00, 0x00, 0x20, 0x00}), raw.units);
    EXPECT_EQ(decode(framed.units, StreamSubType::AacAdts).units,
              decode(raw.units, StreamSubType::AacMp4, config_params({0x12, 0x10}).get()).units);
}

// A stream framed from ADTS may open its first unit with the layout itself; a second in front of it would make a block
// of two, which decoders refuse.
TEST(AacBitstreamFilter, AUnitThatOpensWithItsLayoutTakesNoSecond) {
    const Bytes config = {0x12, 0x00, 0x05, 0x04, 0x00, 0x00, 0x20, 0x00};
    const Bytes unit = {0x21, 0x00, 0x49, 0x90, 0x02, 0x19, 0x00, 0x23, 0x80};  // ID_CPE first
    const Bytes framed = run(*open_filter(config), {unit}).joined();
    // Shows that the filter put something between header and unit. Without it, the second half of
    // the test would run on the bare unit and prove nothing about a layout.
    ASSERT_GT(framed.size(), 7 + unit.size());
    // Cuts off the 7-byte header, which leaves the layout; the next line adds the unit again.
    Bytes opened(framed.begin() + 7, framed.end() - static_cast<ptrdiff_t>(unit.size()));  // ID_PCE first
    opened.insert(opened.end(), unit.begin(), unit.end());
    const Bytes again = run(*open_filter(config), {opened}).joined();
    EXPECT_EQ(again.size(), 7 + opened.size());
    EXPECT_EQ(Bytes(again.begin() + 7, again.end()), opened);
}

TEST(AacBitstreamFilter, RefusesWhatAdtsCannotHold) {
    EXPECT_FALSE(open_filter({0xBA, 0x31, 0x00})->isOpen());
    const Ref<MediaSample> input = create_media_sample(), output = create_media_sample();
    // The 13-bit frame length includes the 7-byte header: 8184 + 7 = 8191 is the largest value
    // that fits, and one byte more needs a 14th bit.
    for (const size_t size : {8184, 8185}) {
        assign_data(*input, Bytes(size));
        EXPECT_EQ(open_filter({})->process(input.get(), output.get()), size == 8184);
    }
}

}  // namespace
}  // namespace kovix::codecs
