#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "media/vc1/encoder/header_writer.h"
#include "media/vc1/encoder/sequence_check.h"
#include "streams.h"
#include "support/damage.h"
#include "support/judge.h"

namespace kvx {
namespace {

using namespace vc1_test;

/// A clip with a patch of noise that moves by a macroblock from picture to picture: some blocks of a macroblock then
/// follow the motion and others are better coded as intra.
support::Clip with_appearing_patches(support::Clip clip) {
    const Bytes noise = support::random_bytes(clip.bytes.size(), 7);
    const int width = clip.width, height = clip.height;
    for (int index = 1; index < clip.frame_count(); ++index) {
        const Plane<uint8_t> luma = clip.plane(index, 0);
        const int left = 8 + 16 * (index % 3), top = 8 + 16 * (index % 2);
        for (int y = top; y < std::min(top + 8, height); ++y)
            for (int x = left; x < std::min(left + 8, width); ++x) luma.at(x, y) = noise[y * width + x + index];
    }
    return clip;
}

/// Dark blocks that jump from picture to picture: no prediction matches them, and the activity of their samples is low.
support::Clip with_dark_blocks(support::Clip clip) {
    for (int index = 1; index < clip.frame_count(); ++index) {
        const Plane<uint8_t> luma = clip.plane(index, 0);
        for (int left = 8 + 24 * (index % 2); left + 8 <= clip.width; left += 40)
            for (int y = 16 * (index % 3); y < std::min(16 * (index % 3) + 8, clip.height); ++y)
                std::fill_n(&luma.at(left, y), 8, uint8_t{12});
    }
    return clip;
}

/// The first picture of the moving clip, again and again.
support::Clip still_clip(int width, int height, int frame_count) {
    support::Clip clip = support::moving_clip(width, height, 1);
    const Bytes picture = clip.bytes;
    for (int index = 1; index < frame_count; ++index)
        clip.bytes.insert(clip.bytes.end(), picture.begin(), picture.end());
    return clip;
}

TEST(Vc1Encoder, FieldPairsAreExact) {
    struct Case {
        int ref_field, b_frames, step;
        bool deblocking, fastuvmc;
    };
    for (const auto [ref_field, b_frames, step, deblocking, fastuvmc] :
         {Case{0, 0, 8, false, false}, Case{1, 0, 8, true, false}, Case{2, 0, 20, true, false},
          Case{0, 2, 8, false, false}, Case{2, 2, 4, true, false}, Case{0, 2, 8, true, true},
          Case{2, 2, 14, false, true}}) {
        SCOPED_TRACE(testing::Message() << "reference field " << ref_field << ", B pictures " << b_frames << ", step "
                                        << step << ", FASTUVMC " << fastuvmc);
        VC1EncoderParams params = settings(VC1EncoderParams::kAdvanced, step, deblocking);
        params.InterlaceField = true;
        params.RefField = ref_field;
        params.BFramesLength = b_frames;
        params.FastUVMC = fastuvmc;
        expect_exact(support::moving_clip(64, 48, 8), VC1EncoderParams(params), 20);
        // Intra macroblocks, and direct ones in B fields.
        expect_exact(with_appearing_patches(still_clip(64, 48, 8)), VC1EncoderParams(params), 20);
    }
}

/// Decided by costs alone, the estimator takes predicted vectors where they are good enough and codes blocks of mixed
/// vector macroblocks as intra where their samples are flatter than their prediction error.
TEST(Vc1Encoder, DecisionsWithoutFeedbackAreExact) {
    struct Case {
        bool fields;
        int ref_field, speed;
    };
    for (const auto [fields, ref_field, speed] :
         {Case{false, 0, 10}, Case{false, 0, 50}, Case{false, 0, 90}, Case{true, 0, 10}, Case{true, 1, 50},
          Case{true, 2, 90}, Case{true, 2, 50}}) {
        SCOPED_TRACE(testing::Message() << "fields " << fields << ", reference field " << ref_field << ", speed "
                                        << speed);
        VC1EncoderParams params = settings(VC1EncoderParams::kAdvanced, 8, true);
        params.UseFeedback = false;
        params.MixedMV = !fields;
        params.InterlaceField = fields;
        params.RefField = ref_field;
        params.MESearchSpeed = speed;
        params.FastUVMC = speed == 50;
        expect_exact(with_appearing_patches(support::moving_clip(80, 48, 8)), VC1EncoderParams(params), 20);
        expect_exact(with_dark_blocks(support::moving_clip(80, 48, 8)), VC1EncoderParams(params), 20);
        expect_exact(support::noise_clip(48, 32, 4), std::move(params), 0);
    }
}

TEST(Vc1Encoder, PicturesTooLargeForTheBufferAreCodedAgain) {
    const support::Clip clip = support::noise_clip(64, 48, 6);
    const auto with_buffer = [](bool recoding) {
        VC1EncoderParams params = settings(VC1EncoderParams::kAdvanced, 4);
        params.info.bit_rate = 200'000;
        params.HRDBufferSize = 64'000;
        params.FrameRecoding = recoding;
        return params;
    };
    const size_t plain = encode(clip, settings(VC1EncoderParams::kAdvanced, 4)).stream.size();
    EXPECT_EQ(encode(clip, with_buffer(false)).stream.size(), plain);
    EXPECT_LT(encode(clip, with_buffer(true)).stream.size(), plain * 7 / 8);
    expect_exact(clip, with_buffer(true), 20);

    VC1EncoderParams too_small = with_buffer(true);
    too_small.HRDBufferSize = 15'000;
    VC1VideoEncoder encoder;
    too_small.info.width = 64;
    too_small.info.height = 48;
    too_small.info.frame_rate = kRate;
    EXPECT_EQ(encoder.Init(&too_small), Status::kBufferTooSmall);
    EXPECT_EQ(encoder.Refusal(), "HRDBufferSize must hold two pictures at the bit rate, 16000 bits, not 15000");

    // A buffer above the level's largest is that one, which may be what is too small.
    VC1EncoderParams above_level = settings(VC1EncoderParams::kSimple, 4);
    above_level.info.width = 640;
    above_level.info.height = 480;
    above_level.info.frame_rate = 10;
    above_level.info.bit_rate = 10'000'000;
    above_level.HRDBufferSize = 100'000'000;
    EXPECT_EQ(encoder.Init(&above_level), Status::kBufferTooSmall);
    EXPECT_EQ(encoder.Refusal(),
              "HRDBufferSize 100000000 is above the largest buffer of level 2, 1261568 bits, which is taken and "
              "doesn't hold two pictures at the bit rate, 2000000 bits: a lower bit rate would help");
}

/// Mixed vectors with intra blocks, variable-size transforms and macroblock quantisers, alone and together.
TEST(Vc1Encoder, CodingToolsAreExactInEveryProfile) {
    struct Case {
        bool mixed_mv, vstransform;
        int quant_mode;  ///< With DQUANT 1, unless negative.
    };
    constexpr Case kCases[] = {{true, false, -1}, {false, true, -1}, {true, true, -1},  {false, false, 0},
                               {true, false, 1},  {false, true, 2},  {false, false, 3}, {true, true, 4},
                               {false, false, 5}, {true, false, 6},  {false, true, 7}};
    for (const int profile : {VC1EncoderParams::kSimple, VC1EncoderParams::kMain, VC1EncoderParams::kAdvanced}) {
        for (int index = 0; const auto [mixed_mv, vstransform, quant_mode] : kCases) {
            // The simple profile has no DQUANT.
            if (profile == VC1EncoderParams::kSimple && quant_mode >= 0) continue;
            const int step = std::array{4, 12, 30, 9}[index % 4];
            SCOPED_TRACE(testing::Message() << "profile " << profile << ", case " << index++);
            // The judge filters intra macroblocks of main-profile P pictures otherwise (SMPTE 421M 8.6).
            VC1EncoderParams params = settings(profile, step, profile == VC1EncoderParams::kAdvanced, index % 4);
            params.MixedMV = mixed_mv;
            params.VSTtransform = vstransform;
            params.DQuant = quant_mode >= 0;
            params.QuantMode = std::max(quant_mode, 0);
            expect_exact(with_appearing_patches(support::moving_clip(80, 48, 8)), std::move(params), 20);
        }
    }
}

/// The loop filter and the references' edges at sizes of one macroblock and of parts of macroblocks.
TEST(Vc1Encoder, EdgesOfOddSizesAreExact) {
    struct Case {
        int profile, width, height;
        bool fields;
    };
    for (const auto [profile, width, height, fields] :
         {Case{VC1EncoderParams::kAdvanced, 16, 16, false}, Case{VC1EncoderParams::kAdvanced, 16, 48, false},
          Case{VC1EncoderParams::kAdvanced, 48, 16, false}, Case{VC1EncoderParams::kAdvanced, 16, 32, true},
          Case{VC1EncoderParams::kAdvanced, 86, 70, true}, Case{VC1EncoderParams::kMain, 86, 70, false},
          Case{VC1EncoderParams::kSimple, 86, 70, false}, Case{VC1EncoderParams::kMain, 16, 16, false}}) {
        SCOPED_TRACE(testing::Message() << "profile " << profile << ", " << width << "x" << height);
        VC1EncoderParams params = settings(profile, 8, profile == VC1EncoderParams::kAdvanced);
        params.InterlaceField = fields;
        params.MixedMV = !fields;
        params.VSTtransform = true;
        expect_exact(support::moving_clip(width, height, 7), std::move(params), 20);
    }
}

TEST(Vc1Encoder, ReadsItsSettingsFromAFile) {
    const support::TempDir folder;
    const std::string path = folder.write("settings.txt", support::Bytes{});
    const auto read = [&](const std::string& text, VC1EncoderParams& params) {
        std::ofstream(path) << text;
        return params.ReadParamFile(path.c_str());
    };
    VC1EncoderParams params;
    ASSERT_EQ(read("# Profile: Simple\n"
                   "Profile: Advanced\n"
                   "Width: 352\nHeight:288\nBitrate:   500000\n"
                   "GOPLength: 15\nBFramesLength: 2\n"
                   "ConstQuantization: 258\n"
                   "MixedMV: 7\nDeblocking: 0\n"
                   "\n"
                   "Something else\n"
                   "QuantType: 1\nRefField: 2\nUseFeedback: 0\n"
                   "SelectVLCTables: 1\nChangeInterpPixelType: 2\nUseTreillisQuantization: 1\n"
                   "SceneAnalyzer: 1\nUpdateFeedback: 1\n",
                   params),
              Status::kOk);
    EXPECT_EQ(params.profile, VC1EncoderParams::kAdvanced);
    EXPECT_EQ(params.info.width, 352);
    EXPECT_EQ(params.info.height, 288);
    EXPECT_EQ(params.info.bit_rate, 500'000);
    EXPECT_EQ(params.GOPLength, 15);
    EXPECT_EQ(params.BFramesLength, 2);
    EXPECT_EQ(params.ConstQuantization, 2);  // The low 8 bits.
    EXPECT_TRUE(params.MixedMV);
    EXPECT_FALSE(params.Deblocking);
    EXPECT_EQ(params.QuantType, 1);
    EXPECT_EQ(params.RefField, 2);
    EXPECT_FALSE(params.UseFeedback);
    EXPECT_TRUE(params.SelectVLCTables && params.ChangeInterpPixelType && params.UseTreillisQuantization &&
                params.SceneAnalyzer && params.UpdateFeedback);

    // The words of the profile are as they stand, and what came before them is kept.
    VC1EncoderParams other;
    EXPECT_EQ(read("GOPLength: 3\nProfile: simple\nBFramesLength: 1\n", other), Status::kInvalidParams);
    EXPECT_EQ(other.GOPLength, 3);
    EXPECT_EQ(other.BFramesLength, 0);
    EXPECT_EQ(read("Profile: Main\n", other), Status::kOk);
    EXPECT_EQ(other.profile, VC1EncoderParams::kMain);
    EXPECT_EQ(other.ReadParamFile((folder / "missing.txt").c_str()), Status::kOpenFailed);
}

/// The judge reads DQUANT 2 otherwise, so our decoder alone follows SMPTE 421M 7.1.1 here: the edge macroblocks
/// take ALTPQUANT, which is coarser.
TEST(Vc1Encoder, EdgeQuantisersAreDecoded) {
    for (const int profile : {VC1EncoderParams::kMain, VC1EncoderParams::kAdvanced}) {
        SCOPED_TRACE(profile);
        const support::Clip clip = support::moving_clip(80, 64, 8);
        VC1EncoderParams params = settings(profile, 10, profile == VC1EncoderParams::kAdvanced);
        const size_t plain = encode(clip, VC1EncoderParams(params)).stream.size();
        params.DQuant = 2;
        const Encoded encoded = encode(clip, std::move(params));
        EXPECT_LT(encoded.stream.size(), plain);
        for (const int threads : {1, 3})
            EXPECT_TRUE(decode(encoded.stream, threads).pictures == encoded.reconstruction);
    }
}

TEST(Vc1Encoder, RepairsWhatTheHeaderCantCarry) {
    struct Case {
        int profile;
        bool deblocking;
        int dquant, quantizer, b_frames;
        const char* text;
        bool repaired_deblocking;
        int repaired_dquant, repaired_quantizer, repaired_b_frames;
    };
    for (const Case& c : {
             Case{VC1EncoderParams::kSimple, true, 0, 3, 0,
                  "Warning: seq. header parameter: loop filter should be equal to 0 in the simple profile \n", false, 0,
                  3, 0},
             Case{VC1EncoderParams::kSimple, true, 1, 3, 0,
                  "Warning: seq. header parameter: DQuant should be equal to 0 in the simple profile \n", false, 0, 3,
                  0},
             Case{VC1EncoderParams::kMain, true, 3, 3, 0, "Warning: seq. header parameter: m_uiDQuant (3) >2 \n", true,
                  2, 3, 0},
             Case{VC1EncoderParams::kMain, false, 0, 3, 9, "Warning: seq. header parameter: MaxBFrames (9) > 7\n",
                  false, 0, 3, 7},
             Case{VC1EncoderParams::kAdvanced, false, 0, 5, 9, "Warning: seq. header parameter: Quantizer (5) > 3\n",
                  false, 0, 3, 9},
             Case{VC1EncoderParams::kAdvanced, true, 1, 2, 3, "", true, 1, 2, 3},
         }) {
        SCOPED_TRACE(c.text);
        VC1EncoderParams params;
        params.info = {.width = 32, .height = 32, .frame_rate = 25};
        params.profile = c.profile;
        params.GOPLength = 30;
        params.BFramesLength = c.b_frames;
        params.Deblocking = c.deblocking;
        params.DQuant = c.dquant;
        params.QuantType = c.quantizer;
        VC1VideoEncoder encoder;
        ASSERT_EQ(encoder.Init(&params), Status::kOk);
        EXPECT_EQ(encoder.CheckText(), c.text);
        VC1EncoderParams used;
        ASSERT_EQ(encoder.GetInfo(&used), Status::kOk);
        EXPECT_EQ(used.Deblocking, c.repaired_deblocking);
        EXPECT_EQ(used.DQuant, c.repaired_dquant);
        EXPECT_EQ(used.QuantType, c.repaired_quantizer);
        EXPECT_EQ(used.BFramesLength, c.repaired_b_frames);
    }
}

/// Streams of every mode, cut and with flipped bits, end in concealment: nothing crashes or hangs.
TEST(Vc1Encoder, DamagedStreamsOfEveryModeAreDecoded) {
    std::vector<Bytes> streams;
    for (const int profile : {VC1EncoderParams::kMain, VC1EncoderParams::kAdvanced}) {
        VC1EncoderParams params = settings(profile, 6, profile == VC1EncoderParams::kAdvanced);
        params.MixedMV = params.VSTtransform = true;
        params.DQuant = 1;
        params.QuantMode = 1;
        streams.push_back(encode(with_appearing_patches(support::moving_clip(48, 32, 6)), std::move(params)).stream);
    }
    VC1EncoderParams fields = settings(VC1EncoderParams::kAdvanced, 6, true);
    fields.InterlaceField = fields.VSTtransform = true;
    fields.RefField = 2;
    fields.DQuant = 2;
    streams.push_back(encode(with_appearing_patches(support::moving_clip(48, 64, 6)), std::move(fields)).stream);
    for (const Bytes& stream : streams)
        for (const Bytes& copy : support::damaged_copies(stream, 24)) decode(copy, 2);
}

TEST(Vc1Encoder, ASkippedPictureRepeatsTheLastAnchor) {
    for (const bool interlace : {false, true}) {
        SCOPED_TRACE(interlace);
        VC1EncoderParams params = settings(VC1EncoderParams::kAdvanced, 8, true);
        params.BFramesLength = 0;
        params.InterlaceField = interlace;
        const support::Clip clip = support::moving_clip(32, 32, 3);
        Encoded encoded = encode(clip, std::move(params));
        vc1::Sequence sequence;
        sequence.interlace = interlace;
        vc1::append_skipped_picture(sequence, encoded.stream);
        const size_t picture = clip.frame_size();
        encoded.reconstruction.insert(encoded.reconstruction.end(), encoded.reconstruction.end() - picture,
                                      encoded.reconstruction.end());

        const support::TempDir folder;
        const support::CommandResult judge = support::run_ffmpeg(
            "-flags +bitexact -f vc1 -i " + folder.write("clip", encoded.stream) + " -vsync 0 -f rawvideo -");
        EXPECT_TRUE(judge.silent_success()) << judge.messages;
        EXPECT_TRUE(judge.output == encoded.reconstruction);
        EXPECT_TRUE(decode(encoded.stream, 2).pictures == encoded.reconstruction);
    }
}

TEST(Vc1Encoder, TheSearchMayLookIntoTheSources) {
    for (const bool fields : {false, true}) {
        SCOPED_TRACE(fields);
        VC1EncoderParams params = settings(VC1EncoderParams::kAdvanced, 40, true);
        params.InterlaceField = fields;
        params.MixedMV = !fields;
        params.RefField = 2;
        const support::Clip clip = with_appearing_patches(support::moving_clip(64, 48, 8));
        const Bytes plain = encode(clip, VC1EncoderParams(params)).stream;
        params.OriginalPredictedFrame = true;
        EXPECT_FALSE(encode(clip, VC1EncoderParams(params)).stream == plain);
        expect_exact(clip, std::move(params), 20);
    }
}

/// Seeded combinations of every setting, at sizes of all kinds.
TEST(Vc1Encoder, CombinationsOfSettingsAreExact) {
    std::mt19937 random(11), estimator_random(12);
    const auto chance = [&](int count) { return static_cast<int>(random() % count); };
    for (int round = 0; round < 40; ++round) {
        const int profile =
            std::array{VC1EncoderParams::kSimple, VC1EncoderParams::kMain, VC1EncoderParams::kAdvanced}[chance(3)];
        VC1EncoderParams params =
            settings(profile, 2 + chance(61), profile == VC1EncoderParams::kAdvanced && chance(2), chance(4));
        params.BFramesLength = chance(3);
        params.GOPLength = 1 + chance(8);
        params.MixedMV = chance(2);
        params.VSTtransform = chance(2);
        params.InterlaceField = chance(2);
        params.RefField = chance(3);
        params.DQuant = chance(2);
        params.QuantMode = chance(8);
        params.OriginalPredictedFrame = chance(2);
        params.MESearchSpeed = std::array{10, 50, 66, 90}[chance(4)];
        params.UseFastFeedback = chance(2);
        params.FastUVMC = profile != VC1EncoderParams::kAdvanced || chance(2);
        // Drawn apart, so that the rounds keep the other settings they had.
        const auto estimator_chance = [&] { return estimator_random() % 2 == 1; };
        params.SelectVLCTables = estimator_chance();
        params.ChangeInterpPixelType = estimator_chance();
        params.UseTreillisQuantization = estimator_chance();
        params.SceneAnalyzer = estimator_chance();
        params.UpdateFeedback = estimator_chance();
        if (chance(3) == 0) {
            params.info.bit_rate = 300'000;
            params.HRDBufferSize = 200'000;
            params.FrameRecoding = true;
        }
        const int width = 16 + 2 * chance(40), height = 16 + 2 * chance(40);
        SCOPED_TRACE(testing::Message() << "round " << round << ", profile " << profile << ", " << width << "x"
                                        << height);
        const bool noise = chance(4) == 0;
        expect_exact(noise ? support::noise_clip(width, height, 5)
                           : with_appearing_patches(support::moving_clip(width, height, 7)),
                     std::move(params), noise ? 0 : 10);
    }
}

/// A window that moves across a larger picture by (13, 7) samples a picture, and (6, 3) in chroma.
support::Clip fast_pan(int width, int height, int frame_count) {
    support::Clip scene = support::moving_clip(width + 13 * frame_count, height + 7 * frame_count, 1);
    support::Clip clip{width, height, Bytes(frame_count * support::Clip{width, height}.frame_size())};
    for (int index = 0; index < frame_count; ++index) {
        for (int component = 0; component < 3; ++component) {
            const int shift = component ? 1 : 0;
            const Plane<uint8_t> from = scene.plane(0, component), to = clip.plane(index, component);
            for (int y = 0; y < to.height; ++y)
                std::copy_n(&from.at((13 * index) >> shift, y + ((7 * index) >> shift)), to.width, to.row(y));
        }
    }
    return clip;
}

TEST(Vc1Encoder, AFastPanIsFollowed) {
    const support::Clip clip = fast_pan(192, 128, 12);
    VC1EncoderParams intra_only = settings(VC1EncoderParams::kAdvanced, 8);
    intra_only.GOPLength = 1;
    VC1EncoderParams predicted = settings(VC1EncoderParams::kAdvanced, 8);
    predicted.BFramesLength = 1;
    EXPECT_LT(encode(clip, VC1EncoderParams(predicted)).stream.size(),
              encode(clip, std::move(intra_only)).stream.size() / 2);
    expect_exact(clip, std::move(predicted), 30);
    VideoEncoderParams defaults;
    defaults.info.bit_rate = 500'000;
    expect_exact(clip, std::move(defaults), 30);
}

TEST(Vc1Encoder, TheDefaultsCodeHighDefinition) {
    expect_exact(support::moving_clip(1920, 1080, 3), VideoEncoderParams(), 20);
}

/// At the default settings, noise overshoots its targets many times over while the rate control raises the steps of
/// the I, P and B pictures from the finest ones.
TEST(Vc1Encoder, TheDefaultsCodeNoise) {
    expect_exact(support::noise_clip(350, 286, 13), VideoEncoderParams(), 15);
}

/// The bit rate is bounded by that of the raw pictures, 12 bits a sample: at 3840x2160 and 25 pictures a second more
/// than a signed 32-bit number holds, at 8192x8192 and 60 more than an unsigned one. MAX_CODED_WIDTH and
/// MAX_CODED_HEIGHT hold half the size in 12 bits (SMPTE 421M 6.1): 8192 at most.
TEST(Vc1Encoder, TakesSizesUpTo8192) {
    struct Case {
        int width, height;
        double frame_rate;
        int bit_rate;
        Status status;
        int used_bit_rate;
    };
    for (const auto [width, height, frame_rate, bit_rate, status, used_bit_rate] :
         {Case{3840, 2160, 25, 0, Status::kOk, 2'048'000}, Case{4096, 2160, 30, 40'000'000, Status::kOk, 40'000'000},
          Case{8192, 8192, 60, 2'000'000'000, Status::kOk, 2'000'000'000}, Case{16, 16, 25, 0, Status::kOk, 76'800},
          Case{8194, 16, 25, 0, Status::kInvalidParams, 0}, Case{16, 8194, 25, 0, Status::kInvalidParams, 0}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << " at " << frame_rate);
        VideoEncoderParams params;
        params.info = {.width = width, .height = height, .bit_rate = bit_rate, .frame_rate = frame_rate};
        VC1VideoEncoder encoder;
        const Status initialised = encoder.Init(&params);
        EXPECT_EQ(initialised, status);
        if (initialised != Status::kOk || status != Status::kOk) continue;
        VideoEncoderParams used;
        ASSERT_EQ(encoder.GetInfo(&used), Status::kOk);
        EXPECT_EQ(used.info.bit_rate, used_bit_rate);
    }
}

/// The display extension states the pixel aspect (SMPTE 421M 6.1), as a ratio of its own or as square.
TEST(Vc1Encoder, TheSequenceHeaderCarriesThePixelAspect) {
    struct Case {
        int width, height;
        const char* read;
    };
    for (const auto [width, height, read] : {Case{16, 11, "16:11"}, Case{59, 54, "59:54"}, Case{1, 1, "1:1"}}) {
        SCOPED_TRACE(read);
        VideoEncoderParams params;
        params.info.aspect_width = width;
        params.info.aspect_height = height;
        const support::TempDir folder;
        const std::string path =
            folder.write("clip", encode(support::moving_clip(32, 32, 1), std::move(params)).stream);
        EXPECT_EQ(support::ffprobe("-f vc1 -show_entries stream=sample_aspect_ratio -of csv=p=0 " + path), read);
    }
}

/// With frame types of their own, pictures are frames or pairs of fields as their structure says, in one stream.
TEST(Vc1Encoder, FramesAndFieldPairsMix) {
    VC1EncoderParams params = settings(VC1EncoderParams::kAdvanced, 8, true);
    params.InterlaceField = true;
    params.BFramesLength = 1;
    params.MixedMV = true;
    const auto prepare = [](int index, VideoData& picture) {
        picture.frame_type = index == 0 ? FrameType::kI : index % 2 ? FrameType::kB : FrameType::kP;
        if (index % 3 == 0) picture.picture_structure = PictureStructure::kTopFieldFirst;
    };
    expect_exact(with_appearing_patches(support::moving_clip(64, 48, 10)), std::move(params), 20, prepare);
}

TEST(Vc1Encoder, ReportsWhatHappened) {
    VC1VideoEncoder encoder;
    MediaData out(1 << 16);
    EXPECT_EQ(encoder.ProcessFrame(nullptr, &out), Status::kNotInitialized);
    EXPECT_EQ(encoder.Reset(), Status::kNotInitialized);

    VC1EncoderParams wrong = settings(VC1EncoderParams::kAdvanced, 8);
    wrong.info = {.width = 33, .height = 32};
    EXPECT_EQ(encoder.SetParams(&wrong), Status::kInvalidParams);
    EXPECT_EQ(encoder.ProcessFrame(nullptr, &out), Status::kNotInitialized);

    VC1EncoderParams params = settings(VC1EncoderParams::kAdvanced, 8);
    params.info = {.width = 32, .height = 32, .frame_rate = kRate};
    ASSERT_EQ(encoder.SetParams(&params), Status::kOk);
    support::Clip clip = support::moving_clip(32, 32, 3);
    const auto feed = [&](int index) {
        VideoData picture;
        picture.InitForColorFormat(32, 32, ColorFormat::kYuv420);
        for (int plane = 0; plane < 3; ++plane) picture.SetPlane(clip.plane(index, plane), plane);
        return encoder.ProcessFrame(&picture, &out);
    };
    EXPECT_EQ(feed(0), Status::kOk);
    EXPECT_EQ(feed(1), Status::kNeedMoreInput);
    VC1EncoderParams info;
    ASSERT_EQ(encoder.GetInfo(&info), Status::kOk);
    EXPECT_EQ(info.NumberOfFrames, 2);
    EXPECT_EQ(info.encoded_frame_count, 2);
    EXPECT_EQ(encoder.Reset(), Status::kOk);
    EXPECT_EQ(encoder.ProcessFrame(nullptr, &out), Status::kEndOfStream);  // The held picture is gone.
    EXPECT_EQ(feed(2), Status::kOk);
}

/// A cut from a moving picture to a still one of noise. The last picture of a stream is an anchor.
TEST(Vc1Encoder, ASceneCutStartsWithAnIPicture) {
    support::Clip clip = support::moving_clip(96, 64, 7);
    const support::Clip noise = support::noise_clip(96, 64, 1);
    for (int index = 7; index < 13; ++index)
        clip.bytes.insert(clip.bytes.end(), noise.bytes.begin(), noise.bytes.end());
    VC1EncoderParams params = settings(VC1EncoderParams::kAdvanced, 8);
    params.GOPLength = 30;
    EXPECT_EQ(encode(clip, VC1EncoderParams(params)).types.substr(0, 12).find('I', 1), std::string::npos);
    params.SceneAnalyzer = true;
    const std::string types = encode(clip, VC1EncoderParams(params)).types;
    EXPECT_EQ(types.substr(0, 12).find('I', 1), 7u) << types;
    EXPECT_EQ(types.substr(0, 12).find('I', 8), std::string::npos) << types;
    expect_exact(clip, std::move(params), 20);
}

/// Rate and distortion of the first pictures of the corpus' CIF clip at a constant quantiser, with and without one
/// of the estimator's settings: the squared error plus the bits at the estimator's price.
TEST(Vc1Encoder, TheEstimatorsChoicesPayOnARealClip) {
    const auto path = support::corpus_file("clips/foreman-cif.h264");
    if (!path) GTEST_SKIP() << "needs the corpus";
    const support::Clip clip{352, 288, support::ffmpeg("-i " + *path + " -frames:v 25 -f rawvideo -")};
    const int step = 12;
    const double lambda = step * step * 10 / 100.0;
    const auto measure = [&](const std::function<void(VC1EncoderParams&)>& change) {
        VC1EncoderParams params = settings(VC1EncoderParams::kAdvanced, step);
        params.VSTtransform = true;
        change(params);
        Encoded encoded = encode(clip, std::move(params));
        double error = 0;
        for (size_t i = 0; i < clip.bytes.size(); ++i) {
            const double difference = clip.bytes[i] - encoded.reconstruction.at(i);
            error += difference * difference;
        }
        const double cost = error + lambda * 8 * static_cast<double>(encoded.stream.size());
        return std::pair{std::move(encoded), cost};
    };
    const auto [plain, plain_cost] = measure([](VC1EncoderParams&) {});
    // The same levels in cheaper codes.
    const auto [tables, tables_cost] = measure([](VC1EncoderParams& params) { params.SelectVLCTables = true; });
    EXPECT_TRUE(tables.reconstruction == plain.reconstruction);
    EXPECT_LT(tables.stream.size(), plain.stream.size());
    EXPECT_LT(measure([](VC1EncoderParams& params) { params.ChangeInterpPixelType = true; }).second, plain_cost);
    EXPECT_LT(measure([](VC1EncoderParams& params) { params.UseTreillisQuantization = true; }).second, plain_cost);
    // Models trained on the pictures before price the candidates of the next.
    EXPECT_FALSE(measure([](VC1EncoderParams& params) { params.UpdateFeedback = true; }).first.stream == plain.stream);
}
}  // namespace
}  // namespace kvx

namespace kvx::vc1 {
namespace {

TEST(Vc1Encoder, RepairsWhatAPictureHeaderCantCarry) {
    using Change = void (*)(PictureHeader&);
    struct Case {
        Change change;
        const char* text;
        Change expected;
    };
    const Case cases[] = {
        {[](PictureHeader& h) { h.transacfrm = 3; }, "DecTypeAC1\n", [](PictureHeader& h) { h.transacfrm = 0; }},
        {[](PictureHeader& h) { h.transdctab = 2; }, "DecTypeAC2\n", [](PictureHeader& h) { h.transdctab = 0; }},
        {[](PictureHeader& h) { h.pqindex = 0; }, "m_uiQuantIndex\n",
         [](PictureHeader& h) { h.set_pqindex(1, QuantiserMode::kUniform); }},
        {[](PictureHeader& h) { h.halfqp = true; }, "m_bHalfQuant\n", [](PictureHeader&) {}},
        {[](PictureHeader& h) { h.mvrange = 2; }, "MVRangeIndex\n", [](PictureHeader& h) { h.mvrange = 0; }},
        {[](PictureHeader& h) { h.ttmbf = false; }, "VSTransform = false\n", [](PictureHeader& h) { h.ttmbf = true; }},
        {[](PictureHeader& h) { h.ttfrm = k4x4; }, "TransformType == VC1_ENC_8x8_TRANSFORM\n", [](PictureHeader&) {}},
        {[](PictureHeader& h) { h.dqprofile = QuantiserProfile::kBilevel; }, "QuantMode = VC1_ENC_QUANT_SINGLE\n",
         [](PictureHeader&) {}},
        {[](PictureHeader& h) {
             h.type = PictureType::kB;
             h.mvmode = VectorMode::kMixed;
         },
         "m_uiMVMode\n", [](PictureHeader& h) { h.type = PictureType::kB; }},
    };
    const Sequence sequence{.quantizer = QuantiserMode::kUniform};
    for (const auto& [change, text, expected] : cases) {
        SCOPED_TRACE(text);
        PictureHeader header{.type = PictureType::kP, .mvmode = VectorMode::kHalfSampleBilinear};
        header.set_pqindex(12, QuantiserMode::kUniform);
        PictureHeader repaired = header;
        change(header);
        expected(repaired);
        std::string message = "none";
        check_picture(sequence, header, message);
        EXPECT_EQ(message, std::string("Warning. pic. header parameter: ") + text);
        EXPECT_EQ(header.transacfrm, repaired.transacfrm);
        EXPECT_EQ(header.transdctab, repaired.transdctab);
        EXPECT_EQ(header.pqindex, repaired.pqindex);
        EXPECT_EQ(header.pquant, repaired.pquant);
        EXPECT_EQ(header.halfqp, repaired.halfqp);
        EXPECT_EQ(header.mvrange, repaired.mvrange);
        EXPECT_EQ(header.mvmode, repaired.mvmode);
        EXPECT_EQ(header.ttmbf, repaired.ttmbf);
        EXPECT_EQ(header.ttfrm, repaired.ttfrm);
        EXPECT_EQ(header.dqprofile, repaired.dqprofile);
    }
    const Sequence main{.profile = Profile::kMain, .quantizer = QuantiserMode::kUniform};
    PictureHeader reduced{.type = PictureType::kP, .rangeredfrm = true, .mvmode = VectorMode::kHalfSampleBilinear};
    reduced.set_pqindex(4, QuantiserMode::kUniform);
    std::string text;
    EXPECT_EQ(check_picture(main, reduced, text), Status::kOk);
    EXPECT_EQ(text, "Warning. pic. header parameter: RangeRedution\n");
    EXPECT_FALSE(reduced.rangeredfrm);
    reduced.type = PictureType::kB;
    EXPECT_EQ(check_picture(main, reduced, text), Status::kFailed);
    EXPECT_EQ(text, "Error. pic. header parameter: picture type is incorrect\n");

    PictureHeader sound{.type = PictureType::kP};
    sound.set_pqindex(4, QuantiserMode::kUniform);
    std::string message = "none";
    check_picture(sequence, sound, message);
    EXPECT_EQ(message, "none");
}

}  // namespace
}  // namespace kvx::vc1
