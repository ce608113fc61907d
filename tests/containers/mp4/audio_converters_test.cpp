#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/mp4/writer/sample_converter.h"
#include "media/audio/aac/headers/adts_header.h"
#include "media/audio/aac/headers/program_config.h"
#include "support/files.h"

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

/// A raw data block that opens with a program_config_element of one channel pair.
Bytes block_with_program() {
    kvx::aac::ProgramConfig program;
    program.object_type = 1;
    program.sampling_frequency_index = 3;
    program.front = {{.is_cpe = true, .tag_select = 0}};
    kvx::BitWriter bits;
    bits.write(5, 3);  // ID_PCE
    kvx::aac::aac_write_program_config(program, bits);
    bits.write(7, 3);  // ID_END
    bits.align();
    return bits.to_vector();
}

// The sample entry's AudioSpecificConfig is that of the ADTS header; a header that can't give one, of MPEG-2's
// reserved profile or of channel configuration 0 with no program_config_element in its frame, fails the track with
// the cause, where it had written an entry that no player reads.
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
