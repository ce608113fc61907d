#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "containers/mp4/writer/sample_converter.h"
#include "media/audio/aac/headers/adts_header.h"
#include "media/audio/aac/headers/program_config.h"
#include "support/files.h"
#include "support/judge.h"

namespace kovix::codecs::mp4 {
namespace {

using support::Bytes;

/// One ADTS frame of a single raw data block: `payload` behind the header.
Bytes adts_frame(kvx::aac::AdtsHeader header, const Bytes& payload) {
    header.frame_length = kvx::aac::AdtsHeader::kBytes + payload.size();
    kvx::BitWriter bits;
    kvx::aac::aac_write_adts_header(header, bits);
    Bytes frame = bits.to_vector();
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

/// AAC LC at 48 kHz in one channel pair.
kvx::aac::ProgramConfig channel_pair_program() {
    kvx::aac::ProgramConfig program;
    program.object_type = 1;
    program.sampling_frequency_index = 3;
    program.front = {{.is_cpe = true, .tag_select = 0}};
    return program;
}

/// A raw data block that opens with a program_config_element of one channel pair.
Bytes block_with_program() {
    kvx::BitWriter bits;
    bits.write(5, 3);  // ID_PCE
    kvx::aac::aac_write_program_config(channel_pair_program(), bits);
    bits.write(7, 3);  // ID_END
    bits.align();
    return bits.to_vector();
}

// The sample entry's AudioSpecificConfig is that of the ADTS header; a header that can't give one, of MPEG-2's reserved
// profile or of channel configuration 0 with no program_config_element in its frame, fails the track with the cause
// rather than give it an entry that no player reads.
TEST(Mp4AacSamples, AdtsHeadersGiveTheConfigurationOrTheCauseWhyNot) {
    const Bytes channel_pair = {0x21, 0x00, 0x49, 0x90, 0x02, 0x19, 0x00, 0x23, 0x80};  // ID_CPE first
    const struct {
        int profile;
        bool mpeg2_id;
        int channel_configuration;
        Bytes payload;
        Bytes configuration;  ///< Empty where the stream is refused
        int channels;
        std::string refusal;
    } cases[] = {
        {1, true, 2, channel_pair, {0x11, 0x90}, 2, ""},  {1, false, 6, channel_pair, {0x11, 0xB0}, 6, ""},
        {3, false, 2, channel_pair, {0x21, 0x90}, 2, ""}, {1, true, 0, block_with_program(), {}, 2, ""},
        {3, true, 2, channel_pair, {}, 0, "profile 3"},   {1, true, 0, channel_pair, {}, 0, "program_config_element"},
    };
    for (const auto& [profile, mpeg2_id, channel_configuration, payload, configuration, channels, refusal] : cases) {
        const kvx::aac::AdtsHeader header{.mpeg2_id = mpeg2_id,
                                          .profile = profile,
                                          .sampling_frequency_index = 3,
                                          .channel_configuration = channel_configuration};
        const Bytes frame = adts_frame(header, payload);
        Bytes stream;
        for (int i = 0; i < 3; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
        const std::unique_ptr<SampleConverter> converter = create_audio_converter(kvx::AudioStreamType::kAac);
        SampleQueue samples;
        const bool converted = converter->convert(stream, 0, samples);
        const std::string name = "profile " + std::to_string(profile) + (mpeg2_id ? " of MPEG-2" : " of MPEG-4") +
                                 ", channel configuration " + std::to_string(channel_configuration);
        if (!refusal.empty()) {
            EXPECT_FALSE(converted) << name;
            EXPECT_NE(converter->refusal().find(refusal), std::string::npos) << name << ": " << converter->refusal();
            continue;
        }
        ASSERT_TRUE(converted) << name;
        EXPECT_EQ(samples.size(), 3u) << name;
        const SampleDescription description = converter->describe().front();
        if (!configuration.empty()) {
            EXPECT_EQ(description.configuration, configuration) << name;
        }
        EXPECT_EQ(description.channels, channels) << name;
        EXPECT_EQ(description.sample_rate, 48000) << name;
    }
}

/// 0.3 s of AAC LC at 44.1 kHz in 2 channels, in ADTS frames of one raw data block.
Bytes real_adts_stream() {
    return support::ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.3 -ac 2 -c:a aac -f adts -");
}

/// Bytes of a stream sent on at a time, as a transport packet's payload carries them.
constexpr size_t kUnit = 184;

/// An AudioSpecificConfig of channel configuration 0, whose program_config_element names one channel pair.
Bytes configuration_with_program() {
    kvx::BitWriter bits;
    bits.write(2, 5);  // audioObjectType
    bits.write(3, 4);  // samplingFrequencyIndex
    bits.write(0, 4);  // channelConfiguration
    bits.write(0, 3);  // frameLengthFlag, dependsOnCoreCoder, extensionFlag
    kvx::aac::aac_write_program_config(channel_pair_program(), bits);
    return bits.to_vector();
}

/// `program` as an element of a raw data block, which ends byte-aligned.
Bytes program_element(const kvx::aac::ProgramConfig& program) {
    kvx::BitWriter bits;
    bits.write(5, 3);  // ID_PCE
    kvx::aac::aac_write_program_config(program, bits);
    return bits.to_vector();
}

// The layout that opens the first ADTS frame of channel configuration 0 goes into the sample entry, and out of the
// sample: a reader that frames the samples in ADTS again puts the entry's layout in front of each, and a block of two
// is one that decoders refuse. A layout other than the entry's stays where it stands.
TEST(Mp4AacSamples, TheLayoutOfTheSampleEntryLeavesTheFramesThatOpenWithIt) {
    const Bytes channel_pair = {0x21, 0x00, 0x49, 0x90, 0x02, 0x19, 0x00, 0x23, 0x80};  // ID_CPE first
    kvx::aac::ProgramConfig commented = channel_pair_program();
    commented.comment = "other";
    const auto opened_by = [&](const Bytes& element) {
        Bytes block = element;
        block.insert(block.end(), channel_pair.begin(), channel_pair.end());
        return block;
    };
    const Bytes own = opened_by(program_element(channel_pair_program())), other = opened_by(program_element(commented));
    const kvx::aac::AdtsHeader header{.mpeg2_id = true, .profile = 1, .sampling_frequency_index = 3};
    Bytes stream;
    for (const Bytes& block : {own, channel_pair, other, own}) {
        const Bytes frame = adts_frame(header, block);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const std::unique_ptr<SampleConverter> converter = create_audio_converter(kvx::AudioStreamType::kAac);
    SampleQueue samples;
    ASSERT_TRUE(converter->convert(stream, 0, samples));
    ASSERT_EQ(samples.size(), 4u);
    const Bytes expected[] = {channel_pair, channel_pair, other, channel_pair};
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_TRUE(std::ranges::equal(samples[i].data(), expected[i])) << i;
    EXPECT_EQ(converter->describe().front().channels, 2);
}

// A stream of raw access units may open with its AudioSpecificConfig where it isn't declared raw, and that
// configuration describes the track; but an ADTS stream cut in the middle of a frame opens with the rest of that frame,
// which may parse as a configuration and would give the whole track a description that nothing decodes by. Only what
// ends as a configuration does, followed by zero bits, is one.
TEST(Mp4AacSamples, AFirstUnitIsTakenForAConfigurationOnlyWhereItIsOne) {
    const Bytes configurations[] = {
        {0x12, 0x10},                                // AAC LC, 44.1 kHz, 2 channels
        {0x09, 0x88},                                // AAC main, 48 kHz, 1 channel
        {0x19, 0x90},                                // AAC SSR
        {0x22, 0xB0},                                // AAC LTP, 32 kHz, 5.1
        {0x11, 0x94},                                // 960 samples in a frame
        {0x17, 0x80, 0x56, 0x22, 0x10},              // an explicit rate of 44100 Hz
        {0x2B, 0x11, 0x88, 0x00},                    // SBR in front of AAC LC
        {0xEB, 0x09, 0x88, 0x00},                    // parametric stereo in front
        {0x13, 0x10, 0x56, 0xE5, 0x98},              // SBR signalled behind
        {0x13, 0x08, 0x56, 0xE5, 0x9D, 0x48, 0x80},  // SBR and parametric stereo behind
        {0x12, 0x10, 0x00},                          // padded with a zero byte
        configuration_with_program(),
    };
    const Bytes unit = {0x21, 0x00, 0x49, 0x90, 0x02, 0x19, 0x00, 0x23, 0x80};
    for (const Bytes& configuration : configurations) {
        const std::unique_ptr<SampleConverter> converter = create_audio_converter(kvx::AudioStreamType::kAac);
        SampleQueue samples;
        ASSERT_TRUE(converter->convert(configuration, 0, samples) && converter->convert(unit, 0, samples));
        const std::string name = testing::PrintToString(configuration);
        EXPECT_EQ(converter->describe().front().configuration, configuration) << name;
        ASSERT_EQ(samples.size(), 1u) << name;
        EXPECT_TRUE(std::ranges::equal(samples.front().data(), unit)) << name;
    }

    // Every cut of the first frames of a real stream, sent on in units of a transport packet's payload.
    const Bytes stream = real_adts_stream();
    constexpr size_t kCuts = 1024;
    ASSERT_GT(stream.size(), kCuts + kUnit);
    int taken = 0;
    for (size_t cut = 1; cut < kCuts; ++cut) {
        const ByteSpan first = ByteSpan(stream).subspan(cut, kUnit);
        if (kvx::aac::aac_read_adts_header(first)) continue;
        const std::unique_ptr<SampleConverter> converter = create_audio_converter(kvx::AudioStreamType::kAac);
        SampleQueue samples;
        ASSERT_TRUE(converter->convert(first, kvx::kNoTime, samples));
        if (std::ranges::equal(converter->describe().front().configuration, first)) ++taken;
    }
    EXPECT_EQ(taken, 0) << "of " << kCuts << " cuts";
}

// A stream cut within a frame keeps every frame after the cut. Out of step, a header is taken only once the one after
// it confirms it, also where the bytes in hand end before that one can be read: unconfirmed, a header that the middle
// of a frame holds by chance would give the track its description and swallow the frames behind it, and one whose frame
// ran past the end would hold every frame behind it back for good.
TEST(Mp4AacSamples, AStreamCutWithinAFrameKeepsEveryFrameAfterTheCut) {
    const Bytes stream = real_adts_stream();
    std::vector<size_t> frame_starts;
    for (size_t at = 0; at + kvx::aac::AdtsHeader::kBytes <= stream.size();) {
        const auto header = kvx::aac::aac_read_adts_header(ByteSpan(stream).subspan(at));
        ASSERT_TRUE(header && header->block_count() == 1);
        frame_starts.push_back(at);
        at += header->frame_length;
    }
    std::vector<size_t> wrong;
    for (size_t cut = 1; cut < frame_starts.back(); ++cut) {
        // A stream that begins with a header is taken to begin with its frame.
        if (kvx::aac::aac_read_adts_header(ByteSpan(stream).subspan(cut))) continue;
        const std::unique_ptr<SampleConverter> converter = create_audio_converter(kvx::AudioStreamType::kAac);
        SampleQueue samples;
        for (size_t at = cut; at < stream.size(); at += kUnit)
            ASSERT_TRUE(converter->convert(ByteSpan(stream).subspan(at, std::min(kUnit, stream.size() - at)),
                                           kvx::kNoTime, samples));
        converter->finish(samples);
        const auto whole =
            static_cast<size_t>(std::ranges::count_if(frame_starts, [&](size_t at) { return at >= cut; }));
        if (samples.size() != whole || converter->describe().front().configuration != Bytes{0x12, 0x10})
            wrong.push_back(cut);
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " cuts, the first at " << (wrong.empty() ? 0 : wrong.front());
}

// A header that damage gave another rate, between frames that go on in the coding in hand, changes no coding: its
// frame lasts as long as theirs, as the times of the frames after it already said.
TEST(Mp4AacSamples, AFrameWhoseHeaderAloneIsDamagedLastsAsItsCodingsFrames) {
    const Bytes channel_pair = {0x21, 0x00, 0x49, 0x90, 0x02, 0x19, 0x00, 0x23, 0x80};
    Bytes stream;
    for (const int index : {3, 3, 6, 3, 3}) {  // 48 kHz, one at 24 kHz
        const Bytes frame =
            adts_frame({.profile = 1, .sampling_frequency_index = index, .channel_configuration = 2}, channel_pair);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const std::unique_ptr<SampleConverter> converter = create_audio_converter(kvx::AudioStreamType::kAac);
    SampleQueue samples;
    ASSERT_TRUE(converter->convert(stream, 0, samples));
    converter->finish(samples);
    ASSERT_EQ(samples.size(), 5u);
    EXPECT_EQ(converter->describe().size(), 1u);
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].description, 0u) << "frame " << i;
        EXPECT_DOUBLE_EQ(samples[i].time, 1024.0 / 48000 * static_cast<double>(i)) << "frame " << i;
        EXPECT_DOUBLE_EQ(samples[i].duration, 1024.0 / 48000) << "frame " << i;
    }
}

/// A free-format frame of MPEG-1 Layer III, mono, at `rate`: a header and zeros.
Bytes free_format_frame(int rate) {
    const uint8_t sampling_frequency = rate == 44100 ? 0 : rate == 48000 ? 1 : 2;
    Bytes frame(300);
    frame[0] = 0xFF, frame[1] = 0xFB;
    frame[2] = static_cast<uint8_t>(sampling_frequency << 2);  // bitrate_index 0: the free format
    frame[3] = 0xC4;                                           // single channel
    return frame;
}

// Free-format frames don't tell their size and come one a unit, so a unit whose header states another rate waits for
// the next, which confirms the change or shows the header damaged, as in a framed stream. One damaged header had
// begun a sample entry of one sample.
TEST(Mp4MpegAudioSamples, AFreeFormatRateChangesOnlyWhereTheNextFrameConfirmsIt) {
    const struct {
        std::vector<int> rates;
        std::vector<uint32_t> descriptions;  ///< Of each sample
    } cases[] = {
        {{48000, 48000, 48000}, {0, 0, 0}},           {{48000, 32000, 48000, 48000}, {0, 0, 0, 0}},
        {{48000, 48000, 32000, 32000}, {0, 0, 1, 1}}, {{48000, 44100, 32000, 32000}, {0, 1, 2, 2}},
        {{48000, 48000, 32000}, {0, 0, 0}},
    };
    for (const auto& [rates, descriptions] : cases) {
        const std::unique_ptr<SampleConverter> converter = create_audio_converter(kvx::AudioStreamType::kMpeg1Layer3);
        SampleQueue samples;
        for (size_t i = 0; i < rates.size(); ++i)
            ASSERT_TRUE(converter->convert(free_format_frame(rates[i]), 1152.0 / 48000 * i, samples));
        converter->finish(samples);
        const std::string name = "rates " + testing::PrintToString(rates);
        std::vector<uint32_t> taken;
        for (const Sample& sample : samples) taken.push_back(sample.description);
        EXPECT_EQ(taken, descriptions) << name;
        EXPECT_EQ(converter->describe().size(), descriptions.back() + 1) << name;
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].time, 1152.0 / 48000 * i) << name;
            EXPECT_EQ(samples[i].duration, 1152.0 / converter->describe()[samples[i].description].sample_rate)
                << name << ", sample " << i;
        }
    }
}

/// A syncframe of 32 kbit/s at 48 kHz, 128 bytes, of 2/0 sound: `bsid` opens its bit stream information.
Bytes ac3_syncframe(int bsid) {
    Bytes frame(128);
    frame[0] = 0x0B, frame[1] = 0x77;
    frame[5] = static_cast<uint8_t>(bsid << 3);
    frame[6] = 2 << 5;  // acmod 2/0
    return frame;
}

// A syncframe whose bsid AC-3 doesn't use, as damage leaves it, is passed over as no frame of the stream, where it
// failed the whole copy without a cause when it came first; a stream at a reduced rate is refused with its own.
TEST(Mp4Ac3Samples, ASyncframeOfAnotherBsidIsPassedOver) {
    const struct {
        std::vector<int> bsids;
        size_t samples;  ///< Where the stream is taken
        std::string refusal;
    } cases[] = {
        {{8, 8, 8}, 3, ""},
        {{17, 8, 8}, 2, ""},
        {{6, 31, 6}, 2, ""},
        {{9, 9, 9}, 0, "bsid 9"},
    };
    for (const auto& [bsids, count, refusal] : cases) {
        Bytes stream;
        for (const int bsid : bsids) {
            const Bytes frame = ac3_syncframe(bsid);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        const std::unique_ptr<SampleConverter> converter = create_audio_converter(kvx::AudioStreamType::kAc3);
        SampleQueue samples;
        const bool converted = converter->convert(stream, 0, samples);
        converter->finish(samples);
        const std::string name = "bsids " + testing::PrintToString(bsids);
        if (!refusal.empty()) {
            EXPECT_FALSE(converted) << name;
            EXPECT_NE(converter->refusal().find(refusal), std::string::npos) << name << ": " << converter->refusal();
            continue;
        }
        ASSERT_TRUE(converted) << name << ": " << converter->refusal();
        EXPECT_EQ(samples.size(), count) << name;
        ASSERT_EQ(converter->describe().size(), 1u) << name;
        EXPECT_EQ(converter->describe().front().channels, 2) << name;
        EXPECT_EQ(converter->describe().front().sample_rate, 48000) << name;
    }
}

}  // namespace
}  // namespace kovix::codecs::mp4
