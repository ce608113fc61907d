/*
 * Encodes generated clips with many settings and holds each stream against three measures: the
 * encoder's own reconstruction, this project's decoder and the judge's decoder. Most tests go
 * through params_for() and encode(), which turn a clip and its settings into a stream, the VOP
 * types and the reconstruction. The table of options drives two parameterised tests, one on
 * reconstruction and one on threads. The later tests set up single cases: times, rates, sprites,
 * levels, buffer and packet limits, refusals and the parameter file. Several of them read the
 * stream byte by byte, so that a limit is checked without the encoder's own account of it.
 */
#include "media/mpeg4/decoder/mpeg4_video_decoder.h"
#include "media/mpeg4/encoder/mpeg4_video_encoder.h"
#include "media/mpeg4/headers/video_object_layer.h"
#include "support/damage.h"
#include "support/video_codecs.h"

namespace {

using namespace kvx;
using namespace support;
using Settings = Mpeg4EncoderSettings;

// The flag for B-VOPs is written over whatever AlwaysReconstruct the settings hold, so a test has
// to choose it through the last parameter. No profile, level, bit rate or thread count is set
// here; callers that need one add it to the result.
MPEG4EncoderParams params_for(const Clip& clip, Settings settings, double frame_rate = 25,
                              bool reconstructs_b_vops = true) {
    MPEG4EncoderParams params;
    params.info.width = clip.width;
    params.info.height = clip.height;
    // Short video headers get 29.97 whatever rate the caller passes. This must be read before the
    // next line moves the settings away.
    params.info.frame_rate = settings.short_video_header ? 29.97 : frame_rate;
    params.settings = std::move(settings);
    params.settings.AlwaysReconstruct = reconstructs_b_vops;
    return params;
}

EncodedVideo encode(const Clip& clip, const Settings& settings = {}, double frame_rate = 25, int thread_count = 0,
                    bool reconstructs_b_vops = true) {
    MPEG4EncoderParams params = params_for(clip, settings, frame_rate, reconstructs_b_vops);
    params.thread_count = thread_count;
    MPEG4VideoEncoder encoder;
    // A failed Init() is recorded but does not stop the function, since the fatal ASSERT macros
    // need a function that returns void.
    EXPECT_EQ(encoder.Init(&params), Status::kOk);
    return encode_all(encoder, clip);
}

DecodedVideo decode(const Bytes& stream) {
    return decode_stream(mpeg4_video_decoder_new(), stream);
}

// With is_judged false, only the comparison with the judge's decoder is left out; this project's
// decoder must still match the reconstruction exactly.
struct Option {
    const char* name;
    Settings settings;
    bool is_judged = true;
};

// Each name becomes the end of a test's name, so it has to be unique and made of letters, digits
// and underscores. Fields that an entry does not name keep the defaults of Settings, and an entry
// without a last value is judged.
const Option kOptions[] = {
    {"defaults", {}},
    {"finest", {.quantIVOP = 1, .quantPVOP = 1}},
    {"matrices",
     {.load_intra_quant_mat = 1, .intra_quant_mat_count = 3, .intra_quant_mat = {8, 12, 20}, .quant_type = 1}},
    {"b", {.IVOPdist = 5, .BVOPdist = 2, .UseInter4V = 1, .RepeatHeaders = 1}},
    {"b_quarter", {.BVOPdist = 2, .MEFlags = 0x22, .MEPrecision = 4, .UseInter4V = 1}},
    {"b_packets", {.BVOPdist = 1, .SearchRangePX = 7, .MEFlags = 0, .ResyncMarkers = 1, .VideoPacketLenght = 700}},
    {"partitioned",
     {.MEFlags = 0x13, .UseInter4V = 1, .ResyncMarkers = 1, .VideoPacketLenght = 1500, .data_partitioned = 1}},
    {"reversible",
     {.quantIVOP = 1, .ResyncMarkers = 1, .VideoPacketLenght = 3000, .data_partitioned = 1, .reversible_vlc = 1}},
    {"rate_distortion", {.MEFlags = 0x8004, .UseInter4V = 1, .padType = 1}},
    {"no_search", {.SearchRangePX = 0, .SceneChangeThreshold = 100}},
    {"spiral", {.SearchRangePX = 20, .MEFlags = 15, .MEPrecision = 1}},
    {"by_macroblock",
     {.BVOPdist = 1,
      .ResyncMarkers = 1,
      .VideoPacketLenght = 900,
      .data_partitioned = 1,
      .RateControl = 2,
      .BitRate = 600000}},
    {"fields", {.interlaced = 1, .top_field_first = 1}},
    {"fields_and_frames", {.UseInter4V = 1, .interlaced = 1, .alternate_vertical_scan_flag = 1, .FieldMEMode = 2}},
    {"interlaced_b", {.BVOPdist = 2, .interlaced = 1, .top_field_first = 1, .FieldMEMode = 2}, false},
    {"translation", {.sprite_enable = 2, .no_of_sprite_warping_points = 1, .sprite_warping_accuracy = 1}},
    {"zoom", {.BVOPdist = 1, .sprite_enable = 2, .no_of_sprite_warping_points = 2, .sprite_warping_accuracy = 2}},
    {"affine", {.MEPrecision = 4, .sprite_enable = 2, .no_of_sprite_warping_points = 3, .sprite_warping_accuracy = 3}},
    {"overlapped",
     {.UseInter4V = 1, .obmc_disable = 0, .ResyncMarkers = 1, .VideoPacketLenght = 900, .data_partitioned = 1},
     false},
    {"overlapped_quarter", {.MEPrecision = 4, .UseInter4V = 1, .obmc_disable = 0}, false},
};

class Mpeg4EncoderOption : public testing::TestWithParam<Option> {};

// The reconstruction is what the encoder predicts later pictures from, so a decoder that differs
// from it by one sample would carry the error on from VOP to VOP. That is why the comparisons with
// it ask for equal bytes, and only the one with the source uses a PSNR.
TEST_P(Mpeg4EncoderOption, DecodersSeeItsReconstruction) {
    // The clips are static because making them is shared by every option in the process. Their
    // size is not whole macroblocks: 200 / 16 is 12.5 and 152 / 16 is 9.5, so the right column and
    // the bottom row reach past the picture.
    static const Clip frames = judge_clip(200, 152, 14),
                      fields = judge_clip(200, 152, 14, "-vf tinterlace=interleave_top -vsync 0");
    const auto& [name, settings, is_judged] = GetParam();
    const Clip& source = settings.interlaced ? fields : frames;
    const EncodedVideo encoded = encode(source, settings);
    // The bound is on the worst picture, not the mean. Under rate control the quantiser follows
    // the bits, so 27 dB is enough there instead of 33.
    EXPECT_GT(worst_frame_psnr(source.bytes, encoded.reconstruction.bytes, source.frame_size()),
              settings.RateControl ? 27 : 33);
    // This works both ways: a sprite option that never yields an S-VOP fails, and so does an S-VOP
    // without a sprite option.
    EXPECT_EQ(encoded.types.find('S') != std::string::npos, settings.sprite_enable != 0);
    const DecodedVideo decoded = decode(encoded.stream);
    EXPECT_EQ(decoded.damaged_count, 0);
    EXPECT_TRUE(decoded.clip.bytes == encoded.reconstruction.bytes);
    // The judge's vector code for warping is not exact; its plain code is.
    const std::string format = settings.sprite_enable ? "m4v -cpuflags 0" : "m4v";
    if (is_judged) expect_same_pictures(encoded.reconstruction, judge_decode(encoded.stream, format));
    // Nothing is expected of the damaged copies but that decoding returns. The clip is small,
    // 48x48 with 4 pictures, because this runs 16 times for each option.
    for (const Bytes& copy : damaged_copies(encode(moving_clip(48, 48, 4), settings).stream, 16)) decode(copy);
}

/// Two cuts: one that the search sees at once, and one below a picture's middle, which it sees only after the coding
/// has begun.
Clip cut_clip(const Clip& first, Clip second) {
    // Both clips must have the same size, and the second at least as many pictures as the first.
    // With 12 pictures, half_cut is 6 and cut is 8: pictures 0 to 7 come from the first clip and 8
    // to 11 from the second, while picture 6 gets its lower part from the second and picture 7
    // shows the first again.
    Clip clip = {first.width, first.height};
    const int count = first.frame_count(), half_cut = count / 2, cut = half_cut + 2;
    for (int index = 0; index < count; ++index) {
        const Clip& shown = index < cut ? first : second;
        std::ranges::copy(shown.frame(index), std::back_inserter(clip.bytes));
    }
    // The planes are taken only when all pictures are in, since appending to the bytes may move
    // them. For 152 rows of luma the change begins at row 152 * 2 / 5 = 60, and for 76 rows of
    // chroma at row 30, which is the same height in the picture.
    for (int component = 0; component < 3; ++component) {
        const Plane<uint8_t> target = clip.plane(half_cut, component);
        const Plane<uint8_t> lower = second.plane(half_cut, component);
        for (int y = target.height * 2 / 5; y < target.height; ++y) std::ranges::copy(lower.samples(y), target.row(y));
    }
    return clip;
}

// The stream from one thread is the reference. The cuts matter here because a decision taken once
// a picture's coding has begun must come out the same however many rows or VOPs are under way at
// that moment.
TEST_P(Mpeg4EncoderOption, CodesTheSameStreamOnOneThreadAndOnMore) {
    static const Clip frames = cut_clip(judge_clip(200, 152, 12), moving_clip(200, 152, 12)),
                      fields = cut_clip(judge_clip(200, 152, 12, "-vf tinterlace=interleave_top -vsync 0"),
                                        moving_clip(200, 152, 12));
    const Settings& settings = GetParam().settings;
    const Clip& source = settings.interlaced ? fields : frames;
    // Without their reconstruction, two B-VOPs are coded at once. The bands of rows of a P-VOP, each of which waits
    // for the one above, are coded on up to four threads.
    for (const bool reconstructs_b_vops : {true, false}) {
        const EncodedVideo one = encode(source, settings, 25, 1, reconstructs_b_vops);
        for (const int thread_count : {2, 3, 4}) {
            const EncodedVideo more = encode(source, settings, 25, thread_count, reconstructs_b_vops);
            EXPECT_EQ(one.types, more.types);
            EXPECT_TRUE(one.stream == more.stream) << reconstructs_b_vops << " " << thread_count;
            EXPECT_TRUE(one.reconstruction.bytes == more.reconstruction.bytes);
        }
    }
}

// The drop in rate arrives while a B-VOP may already be coded ahead under the old rate. The stream
// must not show whether it was, so the run on two threads has to give the bytes of the run on one.
// B-VOPs go without reconstruction, as otherwise two would not be coded at once.
TEST(Mpeg4Encoder, ARateChangeBetweenTwoBVopsCodesTheSameStreamOnOneThreadAndOnTwo) {
    Clip clip = judge_clip(64, 48, 12);
    const auto encode_with_change = [&](int thread_count) {
        MPEG4EncoderParams params = params_for(clip, {.BVOPdist = 2, .RateControl = 1, .BitRate = 400000}, 25, false);
        params.thread_count = thread_count;
        MPEG4VideoEncoder encoder;
        EXPECT_EQ(encoder.Init(&params), Status::kOk);
        Bytes stream;
        MediaData out(1 << 20);
        // Calls 0 to 11 bring the pictures, and calls 12 to 14 pass a null picture to fetch the
        // VOPs that the encoder still holds back for reordering.
        for (int index = 0; index < clip.frame_count() + 3; ++index) {
            VideoData picture = index < clip.frame_count() ? picture_of(clip, index) : VideoData();
            out.Reset();
            encoder.ProcessFrame(index < clip.frame_count() ? &picture : nullptr, &out);
            stream.insert(stream.end(), out.Data().begin(), out.Data().end());
            // The call that codes the first B-VOP of the third pair; the second is on its way.
            if (index != 7) continue;
            // The parameters are the ones that Init() got, so the bit rate is the only value that
            // differs in this call.
            params.info.bit_rate = 5000;
            EXPECT_EQ(encoder.SetParams(&params), Status::kOk);
        }
        return stream;
    };
    EXPECT_TRUE(encode_with_change(1) == encode_with_change(2));
}

TEST(Mpeg4Encoder, AnEncoderLetGoWhileItCodesABVopAheadWaitsForIt) {
    // Under the address sanitizer: the B-VOP coded ahead writes into the encoder and reads its source picture.
    Clip clip = judge_clip(176, 144, 6);
    // Whether the second B-VOP is still being coded when the encoder goes depends on the timing of
    // the threads, so one attempt could miss it. At the end of an attempt the locals go in reverse
    // order, the output first and then the encoder, while the clip outlives them all.
    for (int attempt = 0; attempt < 8; ++attempt) {
        MPEG4EncoderParams params = params_for(clip, {.BVOPdist = 2}, 25, false);
        params.thread_count = 2;
        MPEG4VideoEncoder encoder;
        ASSERT_EQ(encoder.Init(&params), Status::kOk);
        MediaData out(1 << 20);
        // The fifth call codes the first B-VOP of a pair, and starts the second beside it.
        for (int index = 0; index < 5; ++index) {
            VideoData picture = picture_of(clip, index);
            out.Reset();
            ASSERT_EQ(encoder.ProcessFrame(&picture, &out), Status::kOk);
        }
    }
}

// Two tests times 20 options make 40 test cases, named after their option, as in
// All/Mpeg4EncoderOption.DecodersSeeItsReconstruction/zoom.
INSTANTIATE_TEST_SUITE_P(All, Mpeg4EncoderOption, testing::ValuesIn(kOptions),
                         [](const auto& test) { return test.param.name; });

// The picture has one of the few sizes that baseline H.263 can state; the 48x32 clip of
// RefusesWhatItCannotCode is turned down with the same header.
TEST(Mpeg4Encoder, ShortVideoHeaderIsBaselineH263) {
    const Settings settings = {.short_video_header = 1, .ResyncMarkers = 1, .RateControl = 2, .BitRate = 300000};
    const EncodedVideo encoded = encode(judge_clip(176, 144, 10), settings);
    expect_same_pictures(encoded.reconstruction, judge_decode(encoded.stream, "h263"));
}

TEST(Mpeg4Encoder, EveryInputComesOutInCodingOrder) {
    // Indexed by the number of pictures less one. With 7 pictures, 0 is the I-VOP, 3 the P-VOP
    // with 1 and 2 coded after it, and 6 an I-VOP followed by 4 and 5. With 6, pictures 4 and 5
    // have no later reference to be predicted from and become P-VOPs, so none is lost when the
    // input ends.
    const char* kOrders[] = {"I", "IP", "IPP", "IPBB", "IPBBP", "IPBBPP", "IPBBIBB"};
    for (int count = 1; count <= 7; ++count) {
        const EncodedVideo encoded =
            encode(moving_clip(48, 32, count), {.IVOPdist = 5, .BVOPdist = 2, .SceneChangeThreshold = 100});
        EXPECT_EQ(encoded.types, kOrders[count - 1]);
        expect_same_pictures(encoded.reconstruction, judge_decode(encoded.stream, "m4v"));
    }
}

TEST(Mpeg4Encoder, VopTimesFollowAnyFrameRate) {
    // At 0.4 pictures a second, 2.5 s lie between two VOPs, so whole seconds pass without one. The
    // rates over 1001 have no whole number of pictures in a second, and as each time is held
    // against n / rate, rounding errors must not add up over the 40 pictures.
    for (const double rate : {0.4, 12.5, 30000 / 1001.0, 60000 / 1001.0}) {
        const DecodedVideo decoded =
            decode(encode(moving_clip(32, 32, 40), {.IVOPdist = 9, .BVOPdist = 2}, rate).stream);
        ASSERT_EQ(decoded.times.size(), 40u);
        for (int n = 0; n < 40; ++n) EXPECT_NEAR(decoded.times[n], n / rate, 1e-6) << rate;
    }
}

TEST(Mpeg4Encoder, ASlowFadeIsNotLostInVopsThatAreNotCoded) {
    Clip fade = {32, 32};
    // Each of the 60 pictures is flat and one level brighter than the last, in all three planes.
    // The resize fills only the new bytes, so earlier pictures keep their level.
    for (int level = 60; level < 120; ++level)
        fade.bytes.resize(fade.bytes.size() + fade.frame_size(), static_cast<uint8_t>(level));
    const EncodedVideo encoded = encode(fade, {.quantPVOP = 8});
    // One step of 1 is small against a quantiser of 8, so each picture alone looks like a copy of
    // the last. If all were left uncoded, the error would grow to 59 by the end; a bound of 4
    // forces the encoder to catch up on the way.
    EXPECT_LE(max_error(fade.bytes, encoded.reconstruction.bytes), 4);
    EXPECT_TRUE(decode(encoded.stream).clip.bytes == encoded.reconstruction.bytes);
}

TEST(Mpeg4Encoder, BothRateControllersMeetTheRate) {
    // 500 pictures at 25 a second last 20 s, hence the division by 20. A stream of 375000 bytes
    // would hit 150000 bit/s exactly, and a tenth either way is allowed.
    const Clip clip = judge_clip(176, 144, 500);
    for (const int controller : {1, 2})
        EXPECT_NEAR(encode(clip, {.RateControl = controller, .BitRate = 150000}).stream.size() * 8 / 20.0, 150000,
                    15000)
            << controller;
}

// The encoder runs twice. The first run codes the sprite, and the second, after SetWarping(),
// codes the VOP that shows a 32x16 window of it. The streams are joined because the window can't
// be decoded without the sprite.
TEST(Mpeg4Encoder, StaticSpriteIsShownThroughItsWarp) {
    Clip sprite = moving_clip(64, 48, 1);
    for (const int points : {1, 2, 3, 4}) {
        MPEG4EncoderParams params = params_for(sprite, {.Width = 32,
                                                        .Height = 16,
                                                        .sprite_enable = 1,
                                                        .sprite_width = 64,
                                                        .sprite_height = 48,
                                                        .sprite_left_coordinate = -4,
                                                        .sprite_top_coordinate = 2,
                                                        .no_of_sprite_warping_points = points,
                                                        .sprite_warping_accuracy = points - 1,
                                                        .sprite_brightness_change = 1});
        MPEG4VideoEncoder encoder;
        ASSERT_EQ(encoder.Init(&params), Status::kOk);
        EncodedVideo encoded = encode_all(encoder, sprite);
        // Static sprites are a tool of the Main object and profile alone, whose lowest level is 2.
        mpeg4::VideoObjectLayer layer;
        ASSERT_EQ(mpeg4::find_video_object_layer(encoded.stream, layer), mpeg4::LayerStatus::kComplete);
        EXPECT_EQ(layer.video_object_type_indication, 4);
        EXPECT_EQ(encoded.stream[4], 0x32);
        // Only the first point moves; the zeros of the others add nothing to it, so the result is
        // a plain shift for any number of points, and one expectation serves all four rounds.
        const int du[] = {12, 0, 0, 0}, dv[] = {20, 0, 0, 0};
        ASSERT_EQ(encoder.SetWarping(du, dv, -50), Status::kOk);
        std::ranges::copy(encode_all(encoder, sprite).stream, std::back_inserter(encoded.stream));

        Clip shown = decode(encoded.stream).clip;
        // The sprite itself is not put out as a picture, so two coded VOPs give one shown frame.
        ASSERT_EQ(shown.frame_count(), 1);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 32; ++x) {
                // The sprite's left edge is at -4, so column 0 of the window is sprite column 4,
                // and the 12 half samples of du add 6: x + 10. Its top is at 2, so row 0 is sprite
                // row -2, and dv adds 10: y + 8. The brightness change of -50 halves luma and
                // rounds up, 101 to 51.
                ASSERT_EQ(shown.plane(0, 0).at(x, y), (encoded.reconstruction.plane(0, 0).at(x + 10, y + 8) + 1) / 2)
                    << points;
                // Chroma moves by half the luma shift, 5 and 4, and the brightness change leaves
                // it alone.
                ASSERT_EQ(shown.plane(0, 2).at(x / 2, y / 2),
                          encoded.reconstruction.plane(0, 2).at(x / 2 + 5, y / 2 + 4))
                    << points;
            }
        }
        for (const Bytes& copy : damaged_copies(encoded.stream, 20)) decode(copy);
    }
}

// The lowest level of Annex N of ISO/IEC 14496-2 that holds the picture's macroblocks, their rate and the bit rate,
// or the profile's highest beyond them all; a profile and level that the host gives are written as given.
TEST(Mpeg4Encoder, LabelsItsStreamWithTheLowestLevelThatHoldsIt) {
    const Settings advanced = {.BVOPdist = 2}, quarter = {.MEPrecision = 4};
    const auto sprite = [](int width, int height, int sprite_width, int sprite_height) {
        return Settings{.Width = width,
                        .Height = height,
                        .sprite_enable = 1,
                        .sprite_width = sprite_width,
                        .sprite_height = sprite_height};
    };
    struct Case {
        int width, height;
        double frame_rate;
        int bit_rate;
        Settings settings;
        int expected;
        // With both left at 0 the encoder picks the label itself. One that isn't 0 makes the pair
        // count as given, so profile 15 with level 0 is written as 0xF0.
        int profile = 0, level = 0;
    };
    // Many cases stand close to a bound. 176x144 is 99 macroblocks, so 15 pictures a second need
    // 1485 of them and 25 need 2475, which moves the label from 0x01 to 0x02. For a 352x288
    // picture, widening the sprite from 704 to 720 alone raises 0x32 to 0x33.
    const Case kCases[] = {
        {176, 144, 15, 0, {}, 0x01},
        {176, 144, 25, 0, {}, 0x02},
        {176, 144, 15, 100000, {}, 0x02},
        {352, 288, 15, 128000, {}, 0x02},
        {352, 288, 30000.0 / 1001, 384000, {}, 0x03},
        {352, 288, 30, 384001, {}, 0x04},
        {640, 480, 30, 4000000, {}, 0x04},
        {720, 576, 25, 8000000, {}, 0x05},
        {720, 576, 30, 0, {}, 0x06},
        {1280, 720, 30, 12000000, {}, 0x06},
        {1920, 1080, 25, 0, {}, 0x06},
        {1280, 720, 30, 20000000, {}, 0x06},
        {176, 144, 30, 128000, advanced, 0xF1},
        {352, 288, 25, 0, quarter, 0xF3},
        {352, 288, 30, 1000000, advanced, 0xF4},
        {352, 576, 30, 0, advanced, 0xF4},
        {720, 576, 30, 8000000, advanced, 0xF5},
        {1920, 1080, 30, 0, advanced, 0xF5},
        {1920, 1080, 30, 0, {}, 0x03, 0, 3},
        {176, 144, 15, 0, advanced, 0xF2, 0, 2},
        {176, 144, 15, 0, advanced, 0xF0, 15, 0},
        // Static sprites: the Main levels bound the sprite too.
        {176, 144, 30, 0, sprite(176, 144, 352, 288), 0x32},
        {352, 288, 30, 0, sprite(352, 288, 704, 576), 0x32},
        {352, 288, 30, 0, sprite(352, 288, 720, 576), 0x33},
        {720, 576, 25, 0, sprite(720, 576, 720, 576), 0x33},
        {720, 576, 50, 0, sprite(720, 576, 720, 576), 0x34},
        {1280, 720, 25, 0, sprite(1280, 720, 1280, 720), 0x34},
        {176, 144, 15, 0, sprite(176, 144, 352, 288), 0x33, 0, 3},
    };
    for (const Case& c : kCases) {
        // The clip has the coded size that the settings ask for, and the size of the case where
        // they give 0. One flat grey picture will do, since the label is drawn from the stated
        // size and rates.
        Clip clip = {c.settings.coded_width() ? c.settings.coded_width() : c.width,
                     c.settings.coded_height() ? c.settings.coded_height() : c.height};
        clip.bytes.resize(clip.frame_size(), 128);
        MPEG4EncoderParams params = params_for(clip, c.settings, c.frame_rate);
        params.info.bit_rate = c.bit_rate;
        params.profile = c.profile;
        params.level = c.level;
        MPEG4VideoEncoder encoder;
        ASSERT_EQ(encoder.Init(&params), Status::kOk);
        const Bytes stream = encode_all(encoder, clip).stream;
        ASSERT_GT(stream.size(), 4u);
        // Byte 4 means something only behind this start code, so the test stops here if another
        // one comes first.
        ASSERT_EQ(Bytes(stream.begin(), stream.begin() + 4), (Bytes{0, 0, 1, 0xB0}));
        EXPECT_EQ(stream[4], c.expected) << c.width << "x" << c.height << " at " << c.frame_rate << " and "
                                         << c.bit_rate;
    }
}

// Overlapped blocks and quarter samples are tools of no profile that a stream without predicted VOPs needs.
TEST(Mpeg4Encoder, StatesNoToolOfPredictionWhereNoVopIsPredicted) {
    const Clip clip = judge_clip(64, 48, 3);
    const Settings tools = {.MEPrecision = 4, .obmc_disable = 0};
    struct Case {
        Settings settings;
        int object_type;
        bool is_judged;
    };
    // In the first case every VOP is intra, as IVOPdist is 1; in the second the layer holds a
    // static sprite. Both ask for the two tools, and the layer must state neither.
    const Case kCases[] = {
        {{.IVOPdist = 1, .MEPrecision = 4, .obmc_disable = 0}, 1, true},
        {{.MEPrecision = 4, .obmc_disable = 0, .sprite_enable = 1, .sprite_width = 64, .sprite_height = 48}, 4, false},
    };
    for (const Case& c : kCases) {
        Settings settings = c.settings;
        settings.Width = clip.width;
        settings.Height = clip.height;
        const Bytes stream = encode(clip, settings).stream;
        mpeg4::VideoObjectLayer layer;
        ASSERT_EQ(mpeg4::find_video_object_layer(stream, layer), mpeg4::LayerStatus::kComplete);
        EXPECT_EQ(layer.video_object_type_indication, c.object_type);
        EXPECT_TRUE(layer.obmc_disable);
        EXPECT_FALSE(layer.quarter_sample);
        if (c.is_judged) {
            EXPECT_EQ(judge_decode(stream, "m4v").size(), clip.bytes.size());
        }
    }
    // Where VOPs are predicted, the layer states what they use.
    mpeg4::VideoObjectLayer layer;
    // The same two tools with ordinary P-VOPs: without this check, an encoder that dropped the
    // tools everywhere would pass.
    ASSERT_EQ(mpeg4::find_video_object_layer(encode(clip, tools).stream, layer), mpeg4::LayerStatus::kComplete);
    EXPECT_FALSE(layer.obmc_disable);
    EXPECT_TRUE(layer.quarter_sample);
}

/// The bits that leave the decoder's buffer with each VOP: its own, and those of the headers in front of it.
std::vector<int64_t> vop_sizes(const Bytes& stream) {
    std::vector<int64_t> sizes;
    size_t begin = 0;
    bool is_in_vop = false;
    for (size_t at = 0; at + 3 < stream.size(); ++at) {
        if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1) continue;
        if (is_in_vop) sizes.push_back(8 * static_cast<int64_t>(at - std::exchange(begin, at)));
        is_in_vop = stream[at + 3] == 0xB6;
    }
    if (is_in_vop) sizes.push_back(8 * static_cast<int64_t>(stream.size() - begin));
    return sizes;
}

// ISO/IEC 14496-2 Annex D: the decoder starts when the buffer holds the stated occupancy, each VOP leaves it whole at
// its decoding time, and in between the bits come in at up to the stated rate. A hard clip makes the stream spend
// more than its rate for a while; heavy noise costs more than the rate brings even at the coarsest quantiser.
TEST(Mpeg4Encoder, KeepsTheVideoBufferOfItsLevelAndStatesIt) {
    struct Case {
        int width, height, bit_rate, frame_count;
        Settings settings;
        int vbv_buffer_size;
        int frame_rate = 25;
        const char* filter = "";
    };
    const Case kCases[] = {
        {176, 144, 64000, 150, {}, 10, 15},
        {176, 144, 64000, 150, {.BVOPdist = 2}, 10, 15},
        {352, 288, 384000, 75, {}, 40, 25, "-vf noise=alls=20:allf=t"},
        {352, 288, 384000, 75, {.RateControl = 2}, 40, 25, "-vf noise=alls=20:allf=t"},
        {352, 288, 1000000, 75, {.BVOPdist = 1}, 80},
        {1280, 720, 4000000, 40, {}, 248},
        {176, 144, 64000, 75, {}, 40, 25, "-vf noise=alls=60:allf=t"},
        {176, 144, 64000, 75, {.BVOPdist = 2}, 10, 25, "-vf noise=alls=60:allf=t"},
        {176, 144, 64000, 75, {.RateControl = 2}, 40, 25, "-vf noise=alls=60:allf=t"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.bit_rate) +
                     " with B-VOPs " + std::to_string(c.settings.BVOPdist));
        const Clip clip = judge_clip(c.width, c.height, c.frame_count, c.filter);
        // Without their reconstruction, two B-VOPs are coded at once, and one that the buffer can't hold is coded anew
        // as on one thread.
        const auto encode_at = [&](int thread_count, bool reconstructs_b_vops) {
            MPEG4EncoderParams params = params_for(clip, c.settings, c.frame_rate, reconstructs_b_vops);
            params.info.bit_rate = c.bit_rate;
            params.thread_count = thread_count;
            MPEG4VideoEncoder encoder;
            EXPECT_EQ(encoder.Init(&params), Status::kOk);
            return encode_all(encoder, clip).stream;
        };
        const Bytes stream = encode_at(0, true);
        EXPECT_TRUE(encode_at(1, false) == encode_at(4, false));

        mpeg4::VideoObjectLayer layer;
        ASSERT_EQ(mpeg4::find_video_object_layer(stream, layer), mpeg4::LayerStatus::kComplete);
        EXPECT_EQ(layer.bit_rate * 400, c.bit_rate);
        EXPECT_EQ(layer.vbv_buffer_size, c.vbv_buffer_size);
        // The header counts the rate in units of 400 bit/s, the buffer in 16384 bits and the
        // occupancy in 64 bits: a size of 10 is 163840 bits. The division rounds down, 64000 / 15
        // to 4266, so the model never credits the stream with bits that have not come.
        const int64_t size = layer.vbv_buffer_size * 16384, arrival = layer.bit_rate * 400 / c.frame_rate;
        int64_t fullness = layer.vbv_occupancy * 64;
        ASSERT_LE(fullness, size);
        const std::vector<int64_t> sizes = vop_sizes(stream);
        // A picture that the encoder gives up on must still leave a VOP behind, or all later ones
        // would be checked at the wrong time.
        ASSERT_EQ(sizes.size(), static_cast<size_t>(c.frame_count));
        int underflow = -1;
        // A VOP is taken out before the next bits come in, and a full buffer takes no more. From
        // 160000 bits, a VOP of 100 leaves 159900, and 4266 more would make 164166, which is cut
        // to 163840. The loop ends at the first underflow, as the fullness means nothing after it.
        for (size_t n = 0; n < sizes.size() && underflow < 0; ++n) {
            if (sizes[n] > fullness) underflow = static_cast<int>(n);
            fullness = std::min(fullness - sizes[n] + arrival, size);
        }
        EXPECT_EQ(underflow, -1) << "the VOP that underflows the buffer";
        // Every picture is shown, those that copy their references too.
        EXPECT_EQ(judge_decode(stream, "m4v").size(), clip.bytes.size());
    }
}

// A video packet ends where the next resync marker or start code begins, each at a byte: 16 zero bits or more and a 1,
// which no coded macroblock holds. At the finest quantisers a single macroblock of noise is longer than a packet of the
// lowest levels may be, and is coded coarser in a packet of its own.
TEST(Mpeg4Encoder, KeepsItsVideoPacketsWithinTheLengthOfItsLevel) {
    const Clip clip = judge_clip(176, 144, 8, "-vf noise=alls=40:allf=t");
    // The packet length asked for, 60000 bits, is far above both limits tested, so packets can be
    // short enough only if the encoder applies the limit of the level.
    const Settings packets = {.quantIVOP = 6, .quantPVOP = 6, .ResyncMarkers = 1, .VideoPacketLenght = 60000};
    Settings finest = packets, partitioned = packets, bidirectional = packets;
    finest.quantIVOP = finest.quantPVOP = 1;
    partitioned.quantIVOP = partitioned.quantPVOP = 2;
    partitioned.data_partitioned = 1;
    bidirectional.quantPVOP = bidirectional.quantBVOP = 1;
    bidirectional.BVOPdist = 1;
    // The frame rate picks the level: 15 a second stays within the lowest, with 2048 bits or 256
    // bytes a packet, and 25 needs the next one, with 4096.
    for (const auto& [settings, frame_rate, longest] : {std::tuple{packets, 15, 2048},
                                                        {packets, 25, 4096},
                                                        {finest, 15, 2048},
                                                        {partitioned, 15, 2048},
                                                        {bidirectional, 30, 2048}}) {
        SCOPED_TRACE(testing::Message() << settings.quantPVOP << " " << settings.data_partitioned << " "
                                        << settings.BVOPdist);
        const EncodedVideo encoded = encode(clip, settings, frame_rate);
        const Bytes& stream = encoded.stream;
        size_t packet_start = 0, packets = 0;
        for (size_t at = 1; at + 2 < stream.size(); ++at) {
            // Matches exactly two zero bytes between bytes that aren't zero, which covers resync
            // markers and start codes alike. Headers are thus measured as packets of their own.
            if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] == 0 || stream[at - 1] == 0) continue;
            EXPECT_LE(8 * (at - packet_start), static_cast<size_t>(longest)) << "the packet at byte " << packet_start;
            packet_start = at;
            ++packets;
        }
        // More than three starts for each of the 8 pictures on average; otherwise the limit on
        // length could hold without the stream having been cut at all.
        EXPECT_GT(packets, 8u * 3);
        expect_same_pictures(encoded.reconstruction, judge_decode(stream, "m4v"));
    }
}

TEST(Mpeg4Encoder, ACallWithTooLittleRoomCanBeRepeated) {
    Clip clip = moving_clip(48, 32, 1);
    MPEG4EncoderParams params = params_for(clip, {});
    MPEG4VideoEncoder encoder;
    ASSERT_EQ(encoder.Init(&params), Status::kOk);
    VideoData picture = picture_of(clip, 0);
    MediaData small(40);
    EXPECT_EQ(encoder.ProcessFrame(&picture, &small), Status::kBufferTooSmall);
    EXPECT_EQ(small.DataSize(), 0u);
    // The refused call must leave no trace in the encoder: coding the clip again has to give the
    // same bytes as an encoder that never saw the small buffer.
    EXPECT_EQ(encode_all(encoder, clip).stream, encode(clip).stream);
}

TEST(Mpeg4Encoder, RefusesWhatItCannotCode) {
    const Clip clip = {48, 32};
    MPEG4VideoEncoder encoder;
    // The quantiser has five bits, so 32 is one too many. Init() is called on the same encoder
    // each time, so a refusal must not keep it from judging the next parameters. The clip needs no
    // pictures, as nothing is coded.
    for (const Settings& settings : {Settings{.quantPVOP = 32}, Settings{.data_partitioned = 1, .interlaced = 1},
                                     Settings{.short_video_header = 1}, Settings{.RateControl = 1, .BitRate = 20}}) {
        MPEG4EncoderParams params = params_for(clip, settings);
        EXPECT_EQ(encoder.Init(&params), Status::kInvalidParams);
    }
    MPEG4EncoderParams params = params_for(clip, {});
    params.info.color_format = ColorFormat::kYuv422;
    EXPECT_EQ(encoder.Init(&params), Status::kOutOfRange);
}

TEST(Mpeg4Encoder, TheLargestTimeResolutionIsTheLargestThatItsSixteenBitsHold) {
    // check() returns null for settings that pass and a message otherwise, so the second
    // expectation compares the text and not the pointer.
    EXPECT_EQ((Settings{.Width = 48, .Height = 32, .TimeResolution = 65535}.check()), nullptr);
    EXPECT_STREQ((Settings{.Width = 48, .Height = 32, .TimeResolution = 65536}.check()),
                 "TimeResolution must be between 1 and 65535");
}

TEST(Mpeg4Encoder, ReadsItsParameterFile) {
    const TempDir folder;
    const auto write = [&](const char* name, const std::string& text) {
        return folder.write(name, Bytes(text.begin(), text.end()));
    };
    // The values are told apart by their line alone. Text behind a number is passed over, as in
    // "64 width", and 25 over 2 gives the rate of 12.5. The matrix stands in a file of its own
    // whose path is a line here, and so it is written first.
    const std::string text =
        "title\n\n64 width\n48\n1\n25\n2\n0\n5\nsame\n7\n" + write("matrix", "8 16\n0 20") + "\n-\n0\n12\n3";
    MPEG4EncoderParams params;
    ASSERT_EQ(params.ReadParamFile(write("settings", text).c_str()), Status::kOk);
    const Settings& s = params.settings;
    // No line holds the 4 expected for quantPVOP: "same" keeps the value that the parameters had
    // before.
    EXPECT_EQ(std::tuple(params.info.width, params.info.frame_rate, s.quantIVOP, s.quantPVOP),
              std::tuple(64, 12.5, 5, 4));
    // The matrix ends at its 0, so 8 and 16 count and 20 does not, and loading it sets quant_type
    // to 1.
    EXPECT_EQ(std::tuple(s.quant_type, s.intra_quant_mat_count, s.IVOPdist, s.FieldMEMode), std::tuple(1, 2, 12, 3));
    EXPECT_EQ(params.ReadParamFile((folder / "none").c_str()), Status::kFailed);
}

}  // namespace
