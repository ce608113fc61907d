/*
 * Checks the readers and writers of AAC headers, largely by round trips: bytes are parsed, fields
 * compared, and the result written again to match the input. AudioSpecificConfig is the common
 * form here, and ADTS headers are made from it and turned back into it. The refusal tests feed
 * cut, unsupported or inexpressible configurations and expect an empty result or a stated reason.
 * The last test checks how coded channels map to output slots.
 */
#include <gtest/gtest.h>

#include "media/audio/aac/headers/adif_header.h"
#include "media/audio/aac/headers/adts_header.h"
#include "support/files.h"

namespace kvx::aac {
namespace {

using support::Bytes;

TEST(AudioSpecificConfig, TellsRateChannelsAndSbr) {
    const struct {
        Bytes bytes;
        int core_rate, output_rate, channels;
        // Empty when the configuration says nothing of the extension, which is distinct from an
        // explicit false.
        std::optional<bool> sbr, ps;
    } cases[] = {
        {{0x12, 0x10}, 44100, 44100, 2},
        {{0x2B, 0x11, 0x88, 0x00}, 24000, 48000, 2, true},
        {{0xEB, 0x09, 0x88, 0x00}, 24000, 48000, 1, true, true},
        {{0x13, 0x10, 0x56, 0xE5, 0x98}, 24000, 48000, 2, true},
        {{0x13, 0x08, 0x56, 0xE5, 0x9D, 0x48, 0x80}, 24000, 48000, 1, true, true},
        {{0x12, 0x10, 0x56, 0xE5, 0x00}, 44100, 44100, 2, false},
        {{0x12, 0x10, 0x56, 0xE5}, 44100, 44100, 2},
        {{0x17, 0x80, 0x55, 0xF0, 0x38}, 44000, 44000, 8},
        {{0x10, 0x00, 0x04, 0x08, 0x05, 0x02, 0x01, 0x08, 0x80, 0x00, 0x00}, 96000, 96000, 6},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(&expected - cases);
        const auto config = aac_read_audio_specific_config(expected.bytes);
        ASSERT_TRUE(config);
        // Where SBR or PS is signalled, the type reported is still that of the core coder.
        EXPECT_EQ(config->audioObjectType, AudioObjectType::kLowComplexity);
        EXPECT_EQ(asc_sample_rate(*config, false), expected.core_rate);
        // 44000 Hz is not one of the tabled rates, so its index is that of the nearest entry.
        EXPECT_EQ(asc_sampling_frequency_index(*config), nearest_sampling_frequency_index(expected.core_rate));
        EXPECT_EQ(asc_output_sample_rate(*config), expected.output_rate);
        EXPECT_EQ(asc_channel_count(*config), expected.channels);
        EXPECT_EQ(config->sbrPresentFlag, expected.sbr);
        EXPECT_EQ(config->psPresentFlag, expected.ps);
        // An optional that holds false counts as present, so configurations that signal SBR either
        // way are not rewritten. The length test leaves out the four-byte case, whose last two
        // bytes yield no SBR or PS value to write back.
        if (!expected.sbr && expected.bytes.size() != 4) {
            EXPECT_EQ(aac_write_audio_specific_config(*config), expected.bytes);
        }
    }
}

TEST(AudioSpecificConfig, RefusesCutAndForeignConfigurations) {
    for (const Bytes& bytes : {Bytes{}, {0x12}, {0x12, 0x00, 0x05}, {0xBA, 0x31, 0x00}, {0x2B, 0x11, 0x94, 0x00}})
        EXPECT_FALSE(aac_read_audio_specific_config(bytes));
}

TEST(AdtsHeader, DescribesTheSameStreamAsItsConfiguration) {
    const Bytes config = {0x12, 0x10};
    const Bytes frame = {0xFF, 0xF9, 0x50, 0x80, 0x0D, 0x7F, 0xFC};
    AdtsHeader header = adts_header_for(*aac_read_audio_specific_config(config)).value();
    // The length counts the seven header bytes too, so this frame would carry 100 bytes of
    // payload.
    header.frame_length = 107;
    BitWriter bits;
    aac_write_adts_header(header, bits);
    EXPECT_EQ(bits.to_vector(), frame);
    EXPECT_EQ(aac_read_adts_header(frame)->frame_length, 107u);
    EXPECT_EQ(aac_write_audio_specific_config(*audio_specific_config_of_adts_frame(frame)), config);

    // Six bytes are one short of a header. The case after it states a length smaller than the
    // header itself; accepting it would give payloads_of() a range that ends before it begins.
    EXPECT_FALSE(aac_read_adts_header(ByteSpan(frame).first(6)));
    EXPECT_FALSE(aac_read_adts_header(Bytes{0xFF, 0xF9, 0x50, 0x80, 0x00, 0xBF, 0xFC})) << "five bytes long";
    EXPECT_FALSE(adts_header_for(*aac_read_audio_specific_config(Bytes{0x12, 0x14}))) << "960 samples";
}

TEST(AdtsHeader, SaysWhatOfAStreamItHasNoFieldFor) {
    const AudioSpecificConfig stereo_lc{
        .audioObjectType = AudioObjectType::kLowComplexity, .samplingFrequencyIndex = 3, .channelConfiguration = 2};
    // Each copy changes one field of a configuration that ADTS can carry, so that one reason
    // applies at a time.
    AudioSpecificConfig lossless = stereo_lc, short_frames = stereo_lc, reserved_rate = stereo_lc, silent = stereo_lc;
    lossless.audioObjectType = AudioObjectType::kAls;
    short_frames.general_audio.frameLengthFlag = true;
    reserved_rate.samplingFrequencyIndex = 13;
    silent.channelConfiguration = 0;
    for (const auto& [config, reason] : {std::pair{stereo_lc, ""},
                                         {lossless, "MPEG-4 audio of object type 36 (ALS) has no ADTS profile"},
                                         {short_frames, "an ADTS frame holds 1024 samples, not 960"},
                                         {reserved_rate, "its sampling frequency index 13 is reserved"},
                                         {silent, "the configuration names no channels"}}) {
        EXPECT_EQ(adts_cannot_describe(config), reason);
        // An empty reason and a header that can be made must go together, which keeps the two
        // functions in step.
        EXPECT_EQ(adts_header_for(config).has_value(), *reason == '\0') << reason;
    }
}

TEST(AdifHeader, KeepsEveryOptionalField) {
    const ProgramConfig program{.mono_mixdown_element_number = 3,
                                .matrix_mixdown_idx = 2,
                                .pseudo_surround_enable = true,
                                .front = {{true, 5}},
                                .assoc_data_tags = {9},
                                .coupling = {{true, 1}},
                                .comment = "hi"};
    BitWriter written;
    // With two programs the reader must find the exact end of the first, past its lists and
    // comment, before it can read the second.
    aac_write_adif_header(
        {.copyright_id = {{1, 2, 3}}, .bitrate = 96000, .adif_buffer_fullness = 77, .programs = {program, program}},
        written);

    BitReader bits(written.bytes());
    const AdifHeader header = aac_read_adif_header(bits).value();
    // Nothing left over shows that reader and writer agree on the length, alignment included.
    EXPECT_EQ(bits.bits_left(), 0);
    EXPECT_EQ(header.programs.at(1).comment, "hi");
    BitWriter again;
    aac_write_adif_header(header, again);
    // Comparing the bytes covers the fields that are not checked one by one.
    EXPECT_EQ(again.to_vector(), written.to_vector());
}

std::vector<int> positions_of(const ChannelLayout& layout) {
    std::vector<int> positions;
    // An element's position array can be longer than its channel count, so the copy stops after
    // channels_of() entries.
    for (const auto& element : layout.elements)
        positions.insert(positions.end(), element.positions.begin(),
                         element.positions.begin() + channels_of(element.id));
    return positions;
}

TEST(ChannelLayout, PutsChannelsInMaskOrder) {
    const struct {
        ChannelLayout layout;
        uint32_t mask;
        // Output slot of each coded channel. Six channels are coded as centre, left, right, two
        // surrounds and low-frequency, while mask 0x3F orders them left, right, centre,
        // low-frequency, surrounds: hence 2, 0, 1, 4, 5, 3. With two low-frequency channels the
        // mask is 0 and the coded order stays.
        std::vector<int> positions;
    } cases[] = {
        {layout_of(default_elements(1)), 0x4, {0}},
        {layout_of(default_elements(2)), 0x3, {0, 1}},
        {layout_of(default_elements(3)), 0x7, {2, 0, 1}},
        {layout_of(default_elements(4)), 0x107, {2, 0, 1, 3}},
        {layout_of(default_elements(5)), 0x37, {2, 0, 1, 3, 4}},
        {layout_of(default_elements(6)), 0x3F, {2, 0, 1, 4, 5, 3}},
        {layout_of(default_elements(8)), 0x63F, {2, 0, 1, 6, 7, 4, 5, 3}},
        {layout_of(ProgramConfig{.front = {{false, 0}, {false, 1}}}), 0x3, {0, 1}},
        {layout_of(ProgramConfig{.front = {{true, 0}}, .back = {{true, 1}}}), 0x33, {0, 1, 2, 3}},
        {layout_of(ProgramConfig{.front = {{true, 0}, {false, 0}}, .back = {{false, 1}}}), 0x107, {0, 1, 2, 3}},
        {layout_of(ProgramConfig{.front = {{true, 0}}, .lfe_tags = {0, 1}}), 0, {0, 1, 2, 3}},
    };
    for (const auto& expected : cases) {
        EXPECT_EQ(expected.layout.channel_mask, expected.mask);
        EXPECT_EQ(positions_of(expected.layout), expected.positions);
    }
}

}  // namespace
}  // namespace kvx::aac
