#include <map>

#include "decoding.h"
#include "lossless_streams.h"
#include "media/audio/aac/als/frame_decoder.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/signal/crc.h"
#include "support/damage.h"
#include "support/signals.h"

namespace kvx::aac {
namespace {

constexpr int kLength = 16;
constexpr int kLastLength = 5;

/// Two 24-bit channels with joint stereo, from a big-endian file with a header. In the first frame the left channel
/// is predicted and the difference constant; the short last frame has two constants.
Bytes hand_built_stream(bool rlslms = false) {
    BitWriter bits;
    const auto put = [&bits](std::initializer_list<std::pair<uint32_t, int>> fields) {
        for (const auto& [value, width] : fields) bits.write(value, width);
        bits.align();
    };
    put({{kAlsIdentifier, 32}, {48000, 32}, {kLength + kLastLength, 32}, {1, 16}, {0x09, 8}, {kLength - 1, 16}});
    put({{0, 8}, {3, 5}, {1, 11}, {0x08, 8}, {rlslms, 2}});  // coef_table 3, order 1, joint stereo
    put({{4, 32}, {0, 32}, {0x464F524D, 32}});
    put({{2, 2}, {1, 5}, {0, 1}, {0, 7}, {0xDDDDDDDD, 32}, {0xDDDDDDDD, 32}});  // residuals of 2, parcor near -1
    put({{0x60, 8}, {0x10000, 24}});
    put({{0x40, 8}, {0xFFFFFF, 24}});
    put({{0x00, 8}});
    return bits.to_vector();
}

TEST(AlsDecoder, DeliversOnlySamplesAtTheirTrueDepthAndLength) {
    const Bytes stream = hand_built_stream();
    AACDecoder decoder;
    AACDecoderParams params;
    ASSERT_EQ(decoder.Init(&params), Status::kOk);
    MediaData in{ByteSpan(stream)}, out(1000);
    ASSERT_EQ(decoder.ProcessFrame(&in, &out), Status::kNeedMoreInput);

    Bytes ramp, constants;
    for (uint8_t value = 2; value <= 2 * kLength; value += 2) ramp.insert(ramp.end(), {value, 0, 0, value, 0, 1});
    for (int i = 0; i < kLastLength; ++i) constants.insert(constants.end(), {255, 255, 255, 0, 0, 0});
    for (const Bytes& expected : {ramp, constants}) {
        ASSERT_EQ(decoder.ProcessFrame(&in, &out), Status::kOk);
        EXPECT_EQ(Bytes(out.Data().begin(), out.Data().end()), expected);
    }
    ASSERT_EQ(decoder.GetInfo(&params), Status::kOk);
    EXPECT_EQ(params.output.bits_per_sample, 24);

    const Bytes adaptive = hand_built_stream(true);
    MediaData refused{ByteSpan(adaptive)};
    ASSERT_EQ(decoder.Init(&params), Status::kOk);
    EXPECT_EQ(decoder.ProcessFrame(&refused, &out), Status::kUnsupported);
}

TEST(AlsDecoder, SurvivesNoiseUnderAnyConfiguration) {
    Bytes stream = hand_built_stream();
    const Bytes noise = support::random_bytes(600);
    stream.insert(stream.begin() + 34, noise.begin(), noise.end());
    for (int tools = 0; tools < 256; tools += 4) {
        stream[20] = static_cast<uint8_t>(tools);
        for (const Bytes& damaged : support::damaged_copies(stream, 30, tools)) {
            AACDecoder decoder;
            AACDecoderParams params;
            ASSERT_EQ(decoder.Init(&params), Status::kOk);
            MediaData in{ByteSpan(damaged)}, out(4096);
            for (int call = 0; call < 4; ++call) decoder.ProcessFrame(&in, &out);
        }
    }
}

/// Our decode of the frames as access units, with the status of each.
struct LosslessDecode {
    Bytes pcm;
    std::vector<Status> statuses;
};

LosslessDecode decode_access_units(const Bytes& config, const std::vector<Bytes>& frames) {
    AACDecoder decoder;
    LosslessDecode decoded;
    EXPECT_EQ(init_with_config(decoder, config), Status::kOk);
    for (const Bytes& frame : frames) {
        MediaData in{ByteSpan(frame)}, out(1 << 16);
        decoded.statuses.push_back(decoder.ProcessFrame(&in, &out));
        decoded.pcm.insert(decoded.pcm.end(), out.Data().begin(), out.Data().end());
    }
    return decoded;
}

Bytes judge_decode_lossless(const lossless::Tools& tools, const std::vector<Bytes>& frames,
                            const std::string& options = "") {
    const support::TempDir folder;
    const std::string path =
        folder.write("stream.m4a", lossless::mp4_of(tools, lossless::audio_specific_config(tools), frames));
    const std::map<int, std::string> formats = {
        {8, "u8"}, {16, "s16le"}, {24, "s24le -c:a pcm_s24le"}, {32, "s32le -c:a pcm_s32le"}};
    const std::string format = tools.floating ? "f32le -c:a pcm_f32le" : formats.at(tools.resolution);
    return support::ffmpeg(options + " -i " + path + " -map 0:a:0 -f " + format + " -");
}

struct ToolCase {
    const char* name;
    lossless::Tools tools;
};

const ToolCase kToolCases[] = {
    {"Rice", {}},
    {"FixedOrder", {.coef_table = 0, .max_order = 3, .adapt_order = false}},
    {"CoefTable2", {.coef_table = 2, .max_order = 24}},
    {"ShortLastFrame", {.frames = 4, .last_length = 77}},
    {"BlockSwitching", {.frame_length = 1024, .block_switching = 2}},
    {"BlockSwitching32", {.channels = 1, .frame_length = 2048, .frames = 2, .last_length = 600, .block_switching = 3}},
    {"SubBlocks", {.sb_part = true}},
    {"JointStereo", {.frame_length = 512, .block_switching = 1, .joint_stereo = true}},
    {"LongTermPrediction", {.frame_length = 512, .long_term_prediction = true}},
    {"MultiChannel", {.channels = 4, .mc_coding = true}},
    {"MultiChannelThree", {.channels = 3, .frame_length = 512, .mc_coding = true}},
    {"MultiChannelBlocks", {.channels = 3, .frame_length = 512, .block_switching = 1, .mc_coding = true}},
    {"MultiChannelJointStereo", {.channels = 2, .joint_stereo = true, .mc_coding = true}},
    {"TwentyFourBits", {.channels = 3, .resolution = 24, .long_term_prediction = true}},
    {"EightBits", {.resolution = 8, .max_order = 4}},
    {"ThirtyTwoBits", {.channels = 1, .resolution = 32, .long_term_prediction = true}},
    {"SortedChannels", {.channels = 3, .chan_pos = {2, 0, 1}}},
    {"RandomAccessEveryThird", {.frames = 5, .random_access = 3}},
    {"Bgmc", {.channels = 1, .frames = 1, .bgmc_mode = true}},
    {"BgmcSubBlocks", {.channels = 1, .frames = 1, .bgmc_mode = true, .sb_part = true, .seed = 3}},
    {"BgmcSubBlocksAgain", {.channels = 1, .frames = 1, .bgmc_mode = true, .sb_part = true, .seed = 7}},
};

class AlsTools : public testing::TestWithParam<ToolCase> {};

TEST_P(AlsTools, DecodeEqualsTheJudge) {
    const lossless::Tools& tools = GetParam().tools;
    const std::vector<Bytes> frames = lossless::frames_of(tools);
    const LosslessDecode ours = decode_access_units(lossless::audio_specific_config(tools), frames);
    for (const Status status : ours.statuses) EXPECT_EQ(status, Status::kOk);
    EXPECT_EQ(ours.pcm.size(), size_t{1} * tools.samples() * tools.channels * tools.sample_bytes());
    EXPECT_EQ(ours.pcm, judge_decode_lossless(tools, frames));
}

INSTANTIATE_TEST_SUITE_P(EachTool, AlsTools, testing::ValuesIn(kToolCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Floats are the integer samples with their lost mantissa bits, a common multiplier and a power of two; those
// below 1 come whole. The same data through the Masked-LZ code gives the same floats.
TEST(AlsDecoder, RestoresFloatsByTheirDefiningArithmetic) {
    for (const bool compressed : {false, true}) {
        const lossless::Tools tools{.frames = 5,
                                    .last_length = 100,
                                    .random_access = 3,
                                    .max_order = 0,
                                    .adapt_order = false,
                                    .floating = true,
                                    .compressed = compressed,
                                    .seed = 5};
        lossless::FrameWriter writer(tools);
        std::vector<Bytes> frames;
        for (int i = 0; i < tools.frames; ++i) frames.push_back(writer.frame(i));
        const LosslessDecode ours = decode_access_units(lossless::audio_specific_config(tools), frames);
        for (const Status status : ours.statuses) EXPECT_EQ(status, Status::kOk);
        const std::vector<float> floats = support::samples_of<float>(ours.pcm);
        ASSERT_EQ(floats.size(), size_t{1} * tools.samples() * tools.channels);
        int mismatches = 0;
        for (int channel = 0; channel < tools.channels; ++channel)
            for (int i = 0; i < tools.samples(); ++i) {
                const auto [value, tolerance] = writer.expected()[channel][i];
                mismatches += !(std::abs(floats[i * tools.channels + channel] - value) <= tolerance);
            }
        EXPECT_EQ(mismatches, 0) << compressed;

        const Bytes config = lossless::audio_specific_config(tools);
        for (const int damaged_frame : {0, 1, 3})
            for (const Bytes& copy : support::damaged_copies(frames[damaged_frame], 60, damaged_frame)) {
                std::vector<Bytes> spoiled = frames;
                spoiled[damaged_frame] = copy;
                decode_access_units(config, spoiled);
            }
    }
}

// ISO/IEC 14496-3 11.4.1: a CRC-32 (ISO/IEC 3309) over the original audio bytes, in the original file's byte order;
// only the end of the stream can check it.
TEST(AlsDecoder, ReportsAStreamWhoseCrcDiffers) {
    for (const bool msb_first : {false, true}) {
        lossless::Tools tools{.channels = 2, .frames = 3, .last_length = 100, .msb_first = msb_first};
        const std::vector<Bytes> frames = lossless::frames_of(tools);
        Bytes original = judge_decode_lossless(tools, frames);
        if (msb_first)
            for (size_t i = 0; i + 1 < original.size(); i += 2) std::swap(original[i], original[i + 1]);
        uint32_t crc = 0;
        crc32_reflected(original.data(), static_cast<int>(original.size()), &crc);
        tools.crc_enabled = true;
        for (const uint32_t stored : {crc, crc ^ 0x400}) {
            tools.crc = stored;
            const LosslessDecode ours = decode_access_units(lossless::audio_specific_config(tools), frames);
            const std::vector<Status> expected = {Status::kOk, Status::kOk,
                                                  stored == crc ? Status::kOk : Status::kInvalidStream};
            EXPECT_EQ(ours.statuses, expected) << msb_first;
            const support::TempDir folder;
            const std::string path =
                folder.write("crc.m4a", lossless::mp4_of(tools, lossless::audio_specific_config(tools), frames));
            const support::CommandResult judge =
                support::run_ffmpeg("-err_detect crccheck+explode -i " + path + " -f s16le -");
            EXPECT_EQ(judge.silent_success(), stored == crc) << judge.messages;
        }
    }
}

// After a seek the decoder learns the frame from the input's time: the frame length of a short last frame, and no CRC
// over a stream that it didn't see from the start.
TEST(AlsDecoder, GoesOnAtTheFrameThatTheTimeOfTheInputNames) {
    lossless::Tools tools{.frames = 6, .last_length = 70, .random_access = 2, .crc_enabled = true, .crc = 1};
    const std::vector<Bytes> frames = lossless::frames_of(tools);
    const Bytes whole = judge_decode_lossless(tools, frames);
    AACDecoder decoder;
    ASSERT_EQ(init_with_config(decoder, lossless::audio_specific_config(tools)), Status::kOk);
    const size_t frame_bytes = size_t{4} * tools.frame_length;
    for (const int frame : {4, 2}) {
        ASSERT_EQ(decoder.Reset(), Status::kOk);
        for (int k = frame; k < tools.frames; ++k) {
            MediaData in{ByteSpan(frames[k])}, out(1 << 16);
            in.SetTimeStamps(1.0 * k * tools.frame_length / 48000);
            ASSERT_EQ(decoder.ProcessFrame(&in, &out), Status::kOk) << frame << " " << k;
            const size_t start = k * frame_bytes;
            EXPECT_EQ(Bytes(out.Data().begin(), out.Data().end()),
                      Bytes(whole.begin() + start, whole.begin() + std::min(whole.size(), start + frame_bytes)));
        }
    }
}

// A track that its container holds back, as an empty edit does, brings its first frame at a later time. Only after a
// reset does the time name the frame: else the short last frame was taken for one further on, and decoded at full
// length, and the frames behind it for none.
TEST(AlsDecoder, AStreamWhoseFirstFrameComesLateGoesOnFromItsFirstFrame) {
    lossless::Tools tools{.frames = 6, .last_length = 70};
    const std::vector<Bytes> frames = lossless::frames_of(tools);
    const Bytes whole = judge_decode_lossless(tools, frames);
    for (const double delay : {0.5, 1.0, 3.0}) {
        SCOPED_TRACE(delay);
        AACDecoder decoder;
        ASSERT_EQ(init_with_config(decoder, lossless::audio_specific_config(tools)), Status::kOk);
        Bytes decoded;
        for (int k = 0; k < tools.frames; ++k) {
            MediaData in{ByteSpan(frames[k])}, out(1 << 16);
            in.SetTimeStamps(delay + 1.0 * k * tools.frame_length / 48000);
            ASSERT_EQ(decoder.ProcessFrame(&in, &out), Status::kOk) << k;
            decoded.insert(decoded.end(), out.Data().begin(), out.Data().end());
        }
        EXPECT_EQ(decoded, whole);
    }
}

// The quantised coefficients lie in -64..63 whatever the table; coef_table 3 sends them as 7 bits less 64,
// so a stream means the same with coef_table 3 as with the Rice codes of another table.
TEST(AlsDecoder, CoefTableThreeSendsTheSameCoefficientsPlainly) {
    lossless::Tools tools{.coef_table = 1, .max_order = 12};
    const std::vector<Bytes> coded = lossless::frames_of(tools);
    const Bytes expected = judge_decode_lossless(tools, coded);
    tools.coef_table = 3;
    EXPECT_EQ(decode_access_units(lossless::audio_specific_config(tools), lossless::frames_of(tools)).pcm, expected);
}

// A frame of 65536 samples needs many bytes unless its code says so; a frame whose code runs out stops near the end of
// its input, rather than decoding the rest of the frame from the zeros that the reader yields past it.
TEST(AlsDecoder, AFrameThatRunsOutStopsWhereItsInputEnds) {
    constexpr int kFrameLength = 1 << 16;
    constexpr size_t kSlackBits = 4096;
    using Fields = std::vector<std::pair<uint32_t, int>>;
    const auto join = [](std::initializer_list<Fields> parts) {
        Fields fields;
        for (const Fields& part : parts) fields.insert(fields.end(), part.begin(), part.end());
        return fields;
    };
    const Fields rice = {{1, 1}, {0, 1}};                  // a predicted block, no difference
    const Fields bgmc = {{1, 1}, {0, 1}, {0, 1}};          // and one sub-block
    const Fields zero = {{0, 1}, {0, 1}, {0, 1}, {0, 5}};  // a constant block of zeros
    const Fields one = {{0, 1}, {1, 1}, {0, 1}, {0, 5}, {1, 24}};
    const Fields floats = {{0, 32}, {0, 1}};  // no bytes of floating-point data, no multiplier
    struct Case {
        const char* name;
        bool bgmc_mode;
        bool floating;
        Fields fields;
    };
    const Case cases[] = {
        {"RiceResiduals", false, false, join({rice, {{8, 4}, {0, 1}, {0xFFFF0000, 32}}})},
        {"RiceResidualsOfOneBit", false, false, join({rice, {{0, 4}, {0, 1}}})},
        {"ArithmeticCode", true, false, join({bgmc, {{8 << 4, 8}, {0, 1}, {0x12345678, 32}}})},
        {"ArithmeticCodeOfLargeResiduals", true, false, join({bgmc, {{20 << 4 | 7, 8}, {0, 1}}})},
        {"ArithmeticCodeOfSmallResiduals", true, false, join({bgmc, {{1 << 4, 8}, {0, 1}, {0xFFFFFFFF, 32}}})},
        {"WholeFloats", false, true, join({zero, floats, {{0, 2}, {1, 1}, {0, 1}, {0, 1}}})},  // part A, plainly
        {"Mantissas", false, true, join({one, floats, {{3, 2}, {0, 1}, {0, 1}, {0, 1}}})},     // part B, plainly
    };
    for (const auto& [name, bgmc_mode, floating, fields] : cases) {
        const als::Config config{.channels = 1,
                                 .resolution = 16,
                                 .floating = floating,
                                 .frame_length = kFrameLength,
                                 .bgmc_mode = bgmc_mode};
        BitWriter writer;
        for (const auto& [value, width] : fields) writer.write(value, width);
        const Bytes bytes = writer.to_vector();
        BitReader bits(bytes);
        als::FrameDecoder frames(config);
        EXPECT_FALSE(frames.als_decode_frame(bits, kFrameLength, false)) << name;
        EXPECT_LE(bits.position(), 8 * bytes.size() + kSlackBits) << name;
    }
}

// ISO/IEC 14496-3 11.6.6.2: the arithmetic decoder holds bits ahead of those that its symbols use, which may lie past
// the end of a frame whose last block ends with the code.
TEST(AlsDecoder, DecodesFramesCutRightBehindTheirCode) {
    for (const unsigned seed : {1, 2, 3, 4, 5, 6}) {
        const lossless::Tools tools{.channels = 1, .frames = 2, .bgmc_mode = true, .sb_part = true, .seed = seed};
        const Bytes config = lossless::audio_specific_config(tools);
        std::vector<Bytes> frames = lossless::frames_of(tools);
        const LosslessDecode whole = decode_access_units(config, frames);
        AACDecoder decoder;
        ASSERT_EQ(init_with_config(decoder, config), Status::kOk);
        for (Bytes& frame : frames) {
            MediaData in{ByteSpan(frame)}, out(1 << 16);
            decoder.ProcessFrame(&in, &out);
            frame.resize(frame.size() - in.Data().size());
        }
        const LosslessDecode cut = decode_access_units(config, frames);
        EXPECT_EQ(cut.statuses, whole.statuses) << seed;
        EXPECT_EQ(cut.pcm, whole.pcm) << seed;
    }
}

// A damaged frame gives silence, whether its samples are integers or floats.
TEST(AlsDecoder, GivesSilenceForADamagedFrame) {
    for (const bool floating : {false, true}) {
        const lossless::Tools tools{
            .frames = 3, .random_access = 0, .max_order = 0, .adapt_order = false, .floating = floating, .seed = 5};
        std::vector<Bytes> frames = lossless::frames_of(tools);
        frames[1].resize(frames[1].size() / 2);
        const LosslessDecode ours = decode_access_units(lossless::audio_specific_config(tools), frames);
        const std::vector<Status> expected = {Status::kOk, Status::kInvalidStream, Status::kOk};
        EXPECT_EQ(ours.statuses, expected) << floating;
        const size_t frame_bytes = ours.pcm.size() / tools.frames;
        EXPECT_EQ(std::count(ours.pcm.begin() + frame_bytes, ours.pcm.begin() + 2 * frame_bytes, 0), frame_bytes)
            << floating;
    }
}

}  // namespace
}  // namespace kvx::aac
