// The encoder's interface: settings, picture types, headers and failures.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <tuple>

#include "encoding.h"
#include "media/h264/sps.h"
#include "media/h264enc/sequence/rate_control.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::h264::enc {
namespace {

using Params = H264EncoderParams;
using Change = void (*)(Params&);

// The record goes in as asked and GetInfo writes back what the encoder settled on, so the result
// holds the repaired settings. A failed Init is only reported and the function still returns, so
// an expected failure has to be tested with an encoder of its own.
Params repaired(Change change, int width = 176, int height = 144) {
    Params params = test_params(width, height);
    change(params);
    H264VideoEncoder encoder;
    EXPECT_EQ(encoder.Init(&params), Status::kOk);
    EXPECT_EQ(encoder.GetInfo(&params), Status::kOk);
    return params;
}

// Codes a single frame and parses the first unit of the stream, which therefore has to be the
// sequence parameter set. Settings that are already repaired pass through Init a second time here,
// so the repair must leave them as they are.
Sps sps_for(Params params) {
    const Encoding encoding = encode(support::moving_clip(params.info.width, params.info.height, 1), params);
    ByteSpan stream = encoding.stream;
    return parse_sps(next_start_code_unit(stream)).value();
}

TEST(H264Encoder, RaisesTheProfileToItsTools) {
    // Each row asks for a profile and one tool. Baseline (66) stays only with CAVLC and frames;
    // CABAC or field coding lifts it to Main (77), and the higher profiles follow from the 8x8
    // transform, the bit depth, 4:2:2 and the lossless bypass.
    const std::pair<Change, int> cases[] = {
        {[](Params& p) { p.profile_idc = 66, p.entropy_coding_mode = 0; }, 66},
        {[](Params& p) { p.profile_idc = 66; }, 77},
        {[](Params& p) { p.profile_idc = 66, p.entropy_coding_mode = 0, p.pic_coding_type = 1; }, 77},
        {[](Params& p) { p.profile_idc = 88; }, 77},
        {[](Params& p) { p.transform_8x8_mode = 1; }, 100},
        {[](Params& p) { p.profile_idc = 66, p.bit_depth_luma = 10; }, 110},
        {[](Params& p) { p.chroma_format_idc = 2; }, 122},
        {[](Params& p) { p.transform_bypass = 1; }, 144},
    };
    for (const auto& [change, profile] : cases) EXPECT_EQ(repaired(change).profile_idc, profile);
}

TEST(H264Encoder, DerivesAndRepairsSettings) {
    // 176x144 is 99 macroblocks, and 99 * 15 = 1485 a second is exactly what level 1 allows, so
    // the limit itself still counts as within the level.
    EXPECT_EQ(repaired([](Params& p) { p.info.frame_rate = 15; }).level_idc, 10);
    // 53 is no level of the standard and is replaced by the one that the picture needs. 52 below
    // is a level, far above the need, and is kept.
    EXPECT_EQ(repaired([](Params& p) { p.level_idc = 53; }, 352, 288).level_idc, 13);
    EXPECT_EQ(repaired([](Params& p) { p.level_idc = 52; }, 352, 288).level_idc, 52);
    EXPECT_EQ(repaired([](Params&) {}, 1920, 1080).level_idc, 40);
    EXPECT_EQ(repaired([](Params& p) { p.info.frame_rate = 60; }, 1920, 1080).level_idc, 42);
    // Level 1.1 holds 900 macroblocks of decoded pictures, and 900 / 99 leaves room for 9 whole
    // frames.
    EXPECT_EQ(repaired([](Params& p) { p.level_idc = 11, p.num_ref_frames = 16; }).num_ref_frames, 9);
    EXPECT_EQ(repaired([](Params& p) { p.level_idc = 10; }, 1920, 1080).num_ref_frames, 1);
    // B pictures predict from a picture on each side, so one reference is raised to two.
    EXPECT_EQ(repaired([](Params& p) { p.num_b_frames = 2, p.num_ref_frames = 1; }).num_ref_frames, 2);
    // A slice holds at least one macroblock. 20x20 samples round up to 2x2 macroblocks, so 4
    // slices at most; in field coding each field has one row of 2, so 2 slices.
    EXPECT_EQ(repaired([](Params& p) { p.num_slices = 8; }, 20, 20).num_slices, 4);
    EXPECT_EQ(repaired([](Params& p) { p.num_slices = 8, p.pic_coding_type = 1; }, 20, 20).num_slices, 2);
    EXPECT_EQ(repaired([](Params& p) { p.rate_control_method = 7; }).rate_control_method, Params::kVbr);
    // The offset ends at the nearest limit of its range of -6 to 6.
    EXPECT_EQ(repaired([](Params& p) { p.deblocking_filter_alpha = 14; }).deblocking_filter_alpha, 6);
    // The size of one raw 4:2:0 frame: 640 * 480 * 3 / 2.
    EXPECT_EQ(repaired([](Params&) {}, 640, 480).suggested_output_size, 460800);
}

// Table A-4: levels 1b to 2 and from 4.2 take frames only.
TEST(H264Encoder, LabelsFieldsWithALevelThatAllowsThem) {
    constexpr auto fields = [](Params& p) { p.pic_coding_type = 1; };
    // 1080 lines in fields at 50 frames a second need 8160 * 50 = 408000 macroblocks a second,
    // more than the 245760 of level 4.1. Level 4.2 would hold them but takes no fields, so the
    // label stays at 41, while the same rate in frames gets 42. At the other end, small pictures
    // in fields start at 21 however little they need.
    const std::tuple<Change, int, int, int> cases[] = {
        {fields, 176, 144, 21},
        {fields, 352, 288, 21},
        {[](Params& p) { p.pic_coding_type = 1, p.info.frame_rate = 25; }, 720, 576, 30},
        {fields, 1920, 1080, 40},
        {[](Params& p) { p.pic_coding_type = 1, p.info.frame_rate = 50; }, 1920, 1080, 41},
        {[](Params& p) { p.info.frame_rate = 50; }, 1920, 1080, 42},
    };
    for (const auto& [change, width, height, level] : cases) {
        const Params params = repaired(change, width, height);
        EXPECT_EQ(int{params.level_idc}, level) << width << 'x' << height;
        // The level is checked in the coded stream too, not only in the settings that the encoder
        // reports.
        EXPECT_EQ(sps_for(params).level_idc, level) << width << 'x' << height;
    }
}

// A.3.3 b): from level 3 a picture holds no more slices than MaxMBPS in its period over SliceRate of Table A-4.
TEST(H264Encoder, CodesNoMoreSlicesThanTheLevelAllows) {
    // Gives the level and the slice count together, since the bound on slices depends on the level
    // that was derived.
    const auto slices = [](Change change, int width, int height) {
        const Params params = repaired(change, width, height);
        EXPECT_EQ(sps_for(params).level_idc, params.level_idc);
        return std::pair(int{params.level_idc}, int{params.num_slices});
    };
    using Expected = std::pair<int, int>;
    // Below level 3 only the 396 macroblocks of the picture bound the count, so 100 stays.
    EXPECT_EQ(slices([](Params& p) { p.num_slices = 100; }, 352, 288), Expected(13, 100));
    // Level 3 has a SliceRate of 22: 40500 / 25 / 22 = 73.6, rounded down.
    EXPECT_EQ(slices([](Params& p) { p.num_slices = 100, p.info.frame_rate = 25; }, 720, 576), Expected(30, 73));
    // 108000 / 30 / 60 = 60 at level 3.1.
    EXPECT_EQ(slices([](Params& p) { p.num_slices = 100; }, 1280, 720), Expected(31, 60));
    // Level 4.2 has a SliceRate of 24, and 522240 / 60 / 24 = 362 leaves the 200 alone.
    EXPECT_EQ(slices([](Params& p) { p.num_slices = 200, p.info.frame_rate = 60; }, 1920, 1080), Expected(42, 200));
    // The bound is for each picture, and a field is a picture of half the period: 40500 / 50 / 22
    // = 36.8.
    EXPECT_EQ(slices([](Params& p) { p.num_slices = 100, p.pic_coding_type = 1, p.info.frame_rate = 25; }, 720, 576),
              Expected(30, 36));
    // 245760 / 50 / 60 = 81.9 at level 4.
    EXPECT_EQ(slices([](Params& p) { p.num_slices = 100, p.pic_coding_type = 1, p.info.frame_rate = 25; }, 1920, 1080),
              Expected(40, 81));
}

TEST(H264Encoder, RefusesWhatItCannotRepair) {
    const std::pair<Change, Status> cases[] = {
        {[](Params& p) { p.info.width = 0; }, Status::kInvalidParams},
        {[](Params& p) { p.info.height = INT_MAX; }, Status::kInvalidParams},
        {[](Params& p) { p.profile_idc = 244; }, Status::kInvalidStream},
        {[](Params& p) { p.bit_depth_luma = 13; }, Status::kInvalidStream},
        {[](Params& p) { p.chroma_format_idc = 3; }, Status::kNotImplemented},
    };
    for (const auto& [change, status] : cases) {
        Params params = test_params(32, 32);
        change(params);
        H264VideoEncoder encoder;
        MediaData out(100);
        EXPECT_EQ(encoder.Init(&params), status);
        // A null input would flush a working encoder. After a failed Init it must report that
        // there is none, rather than the end of a stream.
        EXPECT_EQ(encoder.ProcessFrame(nullptr, &out), Status::kNotInitialized);
    }
}

TEST(H264Encoder, SurvivesExtremeSettings) {
    // Values at both ends of the integer range, where a sum or product with them could overflow,
    // and rates so far apart that the bits for a picture become nearly none or huge.
    const Change cases[] = {
        [](Params& p) { p.me_range_search_x = p.me_range_search_y = -1, p.quality_speed = 6; },
        [](Params& p) {
            p.me_range_search_x = p.me_range_search_y = INT_MAX, p.quality_speed = INT_MAX, p.me_method = 3;
        },
        [](Params& p) {
            p.num_b_frames = p.key_frame_interval = p.key_frame_idr_interval = p.num_b_future_refs = INT_MAX;
        },
        [](Params& p) { p.rate_control_method = Params::kCbr, p.info.bit_rate = 1; },
        [](Params& p) {
            p.rate_control_method = Params::kVbrPerSlice, p.info.bit_rate = INT_MAX, p.info.frame_rate = 1e-9;
        },
    };
    for (const Change change : cases) {
        Params params = test_params(64, 48);
        change(params);
        const Encoding encoding = encode(support::moving_clip(64, 48, 4), params);
        // The settings may be cut to any usable value. What counts is that a separate decoder
        // arrives at the very pictures the encoder predicted from.
        EXPECT_TRUE(decode(encoding.stream, params) == encoding.reconstruction);
    }
}

TEST(H264Encoder, DescribesTimingAspectAndConstraints) {
    const struct {
        // The clock ticks once for each field, so the frame rate is time_scale / (2 *
        // num_units_in_tick): 60000 / 2002 = 29.97 and 2 / 10 = 0.2. The rounded decimal 29.97 has
        // to be recognised as the fraction over 1001.
        double frame_rate;
        uint32_t time_scale, num_units_in_tick;
    } timings[] = {{25, 50, 1}, {29.97, 60000, 1001}, {12.5, 25, 1}, {0.2, 2, 5}, {15000.0 / 1001, 30000, 1001}};
    Params params = test_params(24, 18);
    for (const auto& [frame_rate, time_scale, num_units_in_tick] : timings) {
        params.info.frame_rate = frame_rate;
        const Vui vui = sps_for(params).vui;
        EXPECT_EQ(std::pair(vui.time_scale, vui.num_units_in_tick), std::pair(time_scale, num_units_in_tick));
    }
    // The aspect is that of a sample, not of the whole picture: 8:9 is written as given although
    // the picture is 24x18.
    params.info.aspect_width = 8;
    params.info.aspect_height = 9;
    EXPECT_EQ(sps_for(params).vui.sample_aspect_ratio, (SampleAspectRatio{8, 9}));
    // Flag 1 promises that a Main profile decoder can read the stream. The 8x8 transform is not
    // part of Main, so switching it on must withdraw the promise.
    EXPECT_TRUE(sps_for(params).constraint_set_flag(1));
    params.transform_8x8_mode = 1;
    EXPECT_FALSE(sps_for(params).constraint_set_flag(1));
}

TEST(H264Encoder, OrdersItsPictures) {
    const struct {
        Change change;
        const char* types;
        std::vector<int> order;
    } cases[] = {
        {[](Params& p) { p.num_b_frames = 2; }, "IPBBPBBPB", {0, 3, 1, 2, 6, 4, 5, 8, 7}},
        {[](Params& p) { p.num_b_frames = 3, p.treat_b_frames_as_reference = 1; },
         "IPBBBPBBB",
         {0, 4, 2, 1, 3, 8, 6, 5, 7}},
        // The IDR picture waits for the end of the run; other I pictures end it themselves.
        {[](Params& p) { p.num_b_frames = 2, p.key_frame_interval = 6; }, "IPBBPBBIP", {0, 3, 1, 2, 6, 4, 5, 7, 8}},
        {[](Params& p) { p.num_b_frames = 2, p.key_frame_interval = 5, p.key_frame_idr_interval = 0; },
         "IPBBIBPBB",
         {0, 3, 1, 2, 5, 4, 8, 6, 7}},
    };
    for (const auto& [change, types, order] : cases) {
        Params params = test_params(96, 64);
        change(params);
        // The standing noise matters here: without it the scene analysis may turn B pictures into
        // others and change the order.
        const Encoding encoding = encode(steadied(support::moving_clip(96, 64, 9)), params);
        EXPECT_EQ(encoding.types, types);
        EXPECT_EQ(encoding.order, order);
    }
}

TEST(H264Encoder, StartsANewSceneWithAnIPicture) {
    support::Clip clip = support::moving_clip(96, 64, 6);
    std::fill(clip.bytes.begin() + 3 * clip.frame_size(), clip.bytes.end(), 250);
    EXPECT_EQ(encode(clip, test_params(96, 64)).types, "IPPIPP");
}

TEST(H264Encoder, ForcesTypesAsFarAsTheSequenceAllows) {
    support::Clip clip = support::moving_clip(96, 64, 6);
    Params params = test_params(96, 64);
    params.num_b_frames = 1;
    H264VideoEncoder encoder;
    ASSERT_EQ(encoder.Init(&params), Status::kOk);
    Encoding encoding;
    const auto feed = [&](int index, FrameType type) {
        VideoData frame;
        make_input(clip, index, params, frame);
        frame.frame_type = type;
        return encoding.feed(encoder, &frame, 1 << 16);
    };
    // A sequence cannot begin with a B picture, so this frame is turned away and leaves nothing
    // behind: frame 0 is given again below and the stream holds six pictures.
    EXPECT_EQ(feed(0, FrameType::kB), Status::kNeedMoreInput);
    int index = 0;
    // Frame 2 is held as a B picture. With one B picture in a run, frame 3 cannot be another, so
    // it is coded as P ahead of frame 2, which gives I P P B I P. Holding a frame delays the
    // output by one call, so a single flush brings out the last picture.
    for (const FrameType type :
         {FrameType::kI, FrameType::kP, FrameType::kB, FrameType::kB, FrameType::kI, FrameType::kP})
        EXPECT_EQ(feed(index++, type), Status::kOk);
    EXPECT_EQ(encoding.feed(encoder, nullptr, 1 << 16), Status::kOk);
    EXPECT_EQ(encoding.types, "IPPBIP");
    EXPECT_TRUE(decode(encoding.stream, params) == encoding.reconstruction);
}

TEST(H264Encoder, LosesOnlyTheFrameThatCannotFit) {
    support::Clip clip = support::moving_clip(96, 64, 9);
    for (const int failing_call : {0, 3, 4}) {  // The IDR picture, a P picture and a B picture.
        Params params = test_params(96, 64);
        params.num_b_frames = 2;
        params.pic_coding_type = Params::kFieldPairs;
        H264VideoEncoder encoder;
        ASSERT_EQ(encoder.Init(&params), Status::kOk);
        Encoding encoding;
        // Each call yields one picture at most: call 0 the IDR picture, calls 1 and 2 nothing,
        // call 3 the P picture of frame 3, call 4 the B picture of frame 1.
        for (int index = 0; index < clip.frame_count(); ++index) {
            VideoData frame;
            make_input(clip, index, params, frame);
            const bool fails = index == failing_call;
            EXPECT_EQ(encoding.feed(encoder, &frame, fails ? 8 : 500), fails ? Status::kBufferTooSmall : Status::kOk);
        }
        // Flushes until the status is no longer kOk.
        while (encoding.feed(encoder, nullptr, 500) == Status::kOk) {
        }
        EXPECT_EQ(encoding.order.size(), 8u);
        // Matching pictures show that none of the later ones refers to the lost one, even when
        // that was the IDR picture that the sequence starts with.
        EXPECT_TRUE(decode(encoding.stream, params) == encoding.reconstruction) << failing_call;
    }
}

TEST(H264Encoder, ConvertsAFrameOfAnotherFormatAndSize) {
    Params params = test_params(32, 32);
    H264VideoEncoder encoder;
    ASSERT_EQ(encoder.Init(&params), Status::kOk);
    VideoData black;
    ASSERT_EQ(black.InitForColorFormat(48, 20, ColorFormat::kBgr24), Status::kOk);
    ASSERT_EQ(black.AllocImage(), Status::kOk);
    std::ranges::fill(black.Data(), 0);

    Encoding encoding;
    // The only frame may come out of this call or of the flush after it, so only a failure is
    // ruled out here.
    EXPECT_FALSE(failed(encoding.feed(encoder, &black, 10000)));
    encoding.feed(encoder, nullptr, 10000);
    // The picture has the size of the settings, not of the input: 32 * 32 luma samples and half as
    // many of chroma. Black is 16 in luma, the first byte, and 128 in chroma, the last one; the
    // margin of 2 allows for coding loss.
    ASSERT_EQ(encoding.reconstruction.size(), 32u * 48);
    EXPECT_NEAR(encoding.reconstruction.front(), 16, 2);
    EXPECT_NEAR(encoding.reconstruction.back(), 128, 2);
}

/// Makes `made` the picture of `frame` in `block`, which the encoder lent, as a host that reads into it does.
void place_in(const VideoData& frame, std::span<uint8_t> block, VideoData& made) {
    // `made` must already have its format, from which the planes in the block are laid out. A
    // failed assertion leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(made.SetBuffer(block.data(), block.size()), Status::kOk);
    for (int component = 0; component < 3; ++component) {
        // Rows are copied one by one because the two frames may differ in stride.
        const Plane<uint8_t> from = frame.GetPlane<uint8_t>(component), to = made.GetPlane<uint8_t>(component);
        for (int y = 0; y < to.height; ++y) std::copy_n(from.row(y), to.width, to.row(y));
    }
}

// A frame is compared with the one before it as it is taken, and the picture of that one is free from then on: a frame
// read ahead while the one taken is coded needs no third picture.
TEST(H264Encoder, LendsThePictureOfTheFrameBeforeOnceItHasTakenAFrame) {
    Params params = test_params(96, 64);
    params.num_b_frames = 0;
    support::Clip clip = support::moving_clip(96, 64, 10);
    const Encoding copied = encode(clip, params);

    H264VideoEncoder encoder;
    ASSERT_EQ(encoder.Init(&params), Status::kOk);
    ASSERT_EQ(encoder.GetInfo(&params), Status::kOk);
    VideoData layout;
    ASSERT_EQ(layout.InitForColorFormat(96, 64, ColorFormat::kYuv420), Status::kOk);
    std::span<uint8_t> ahead;
    int taken = 0;
    // The callback asks for the next picture at the moment a frame has been taken, while that
    // frame is still being coded. It must run once for each frame and not for the flushes, which
    // the count at the end checks.
    ASSERT_TRUE(encoder.WhenFrameTaken([&] {
        ++taken;
        ahead = encoder.LendFrame(layout, true);
    }));
    Encoding lent;
    std::set<const uint8_t*> blocks;
    for (int index = 0; index < clip.frame_count(); ++index) {
        VideoData frame, made;
        make_input(clip, index, params, frame);
        ASSERT_EQ(made.InitForColorFormat(96, 64, ColorFormat::kYuv420), Status::kOk);
        // Only the first frame finds nothing lent ahead. The exchange empties `ahead`, so that no
        // block is filled twice.
        const std::span<uint8_t> block = ahead.empty() ? encoder.LendFrame(layout, false) : std::exchange(ahead, {});
        ASSERT_GE(block.size(), made.ImageSize());
        blocks.insert(block.data());
        ASSERT_NO_FATAL_FAILURE(place_in(frame, block, made));
        // A frame laid into a lent block has no times of its own, and feed() reads the display
        // index from the start time.
        made.SetTimeStamps(index, index + 1);
        ASSERT_EQ(lent.feed(encoder, &made, params.suggested_output_size), Status::kOk);
    }
    while (lent.feed(encoder, nullptr, params.suggested_output_size) == Status::kOk) {
    }
    EXPECT_EQ(taken, clip.frame_count());
    // Ten frames went through two addresses in turn, so a third picture was never needed.
    EXPECT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(lent.stream == copied.stream);
}

TEST(H264Encoder, CodesAFrameMadeInItsLentPictureAsOneThatItCopies) {
    // Every third frame comes in a block of its own while a picture is lent, which is then lent again. The frame
    // before it comes in a block lent beyond the one for the frame before, as frames read ahead do.
    Params params = test_params(96, 64);
    // With B pictures the encoder holds frames over several calls, so a lent block that was reused
    // too early would show up as a different stream.
    params.num_b_frames = 2;
    support::Clip clip = support::moving_clip(96, 64, 10);
    const Encoding copied = encode(clip, params);

    H264VideoEncoder encoder;
    ASSERT_EQ(encoder.Init(&params), Status::kOk);
    ASSERT_EQ(encoder.GetInfo(&params), Status::kOk);
    Encoding lent;
    std::span<uint8_t> ahead;
    for (int index = 0; index < clip.frame_count(); ++index) {
        VideoData frame, made;
        make_input(clip, index, params, frame);
        ASSERT_EQ(made.InitForColorFormat(96, 64, ColorFormat::kYuv420), Status::kOk);
        const std::span<uint8_t> block = ahead.empty() ? encoder.LendFrame(made, false) : std::exchange(ahead, {});
        ASSERT_GE(block.size(), made.ImageSize());
        if (index % 3 == 2) {
            ASSERT_EQ(lent.feed(encoder, &frame, params.suggested_output_size), Status::kOk);
            // The frame came in its own memory, so the block lent before it is still unused and
            // must be offered again.
            EXPECT_EQ(encoder.LendFrame(made, false).data(), block.data());
            continue;
        }
        if (index % 3 == 0) {
            // Two blocks are now out at once, and they must not be the same memory. The next frame
            // is the one that goes into this second block.
            ahead = encoder.LendFrame(made, true);
            ASSERT_GE(ahead.size(), made.ImageSize());
            EXPECT_NE(ahead.data(), block.data());
        }
        ASSERT_NO_FATAL_FAILURE(place_in(frame, block, made));
        made.SetTimeStamps(index, index + 1);
        ASSERT_EQ(lent.feed(encoder, &made, params.suggested_output_size), Status::kOk);
    }
    while (lent.feed(encoder, nullptr, params.suggested_output_size) == Status::kOk) {
    }
    EXPECT_TRUE(lent.stream == copied.stream);
    EXPECT_EQ(lent.types, copied.types);

    // Nor fields nor a frame that ends inside macroblocks lie in a picture as they come.
    for (const auto& [width, height, fields] : {std::tuple{96, 60, false}, {96, 64, true}}) {
        // 60 lines end 12 lines into the fourth macroblock row, and fields need the lines of a
        // frame separated. An empty span tells the caller to bring a block of its own.
        Params other = test_params(width, height);
        if (fields) other.pic_coding_type = Params::kFieldPairs;
        H264VideoEncoder refusing;
        ASSERT_EQ(refusing.Init(&other), Status::kOk);
        VideoData made;
        ASSERT_EQ(made.InitForColorFormat(width, height, ColorFormat::kYuv420), Status::kOk);
        EXPECT_TRUE(refusing.LendFrame(made, false).empty()) << width << "x" << height;
    }
}

TEST(H264Encoder, TakesAPlainRecordAndChangesItsRates) {
    VideoEncoderParams plain;
    plain.info.width = plain.info.height = 64;
    plain.info.bit_rate = 100000;
    const auto encoder = create_h264_video_encoder();
    ASSERT_EQ(encoder->Init(&plain), Status::kOk);
    // Nothing differs from the record given to Init, so there is no rate to change. Only the new
    // bit rate below makes the call succeed, and it must outlast the Reset.
    EXPECT_EQ(encoder->SetParams(&plain), Status::kUnsupported);
    plain.info.bit_rate = 200000;
    EXPECT_EQ(encoder->SetParams(&plain), Status::kOk);
    EXPECT_EQ(encoder->Reset(), Status::kOk);

    Params params;
    ASSERT_EQ(encoder->GetInfo(&params), Status::kOk);
    EXPECT_EQ(params.info.bit_rate, 200000);
    EXPECT_EQ(params.info.stream_type, VideoStreamType::kH264);
    // An input that is not a video frame is rejected without ending the stream or leaving a frame
    // behind: the flush after it finds nothing to code.
    MediaData not_a_picture(16), out(16);
    EXPECT_EQ(encoder->ProcessFrame(&not_a_picture, &out), Status::kInvalidStream);
    EXPECT_EQ(encoder->ProcessFrame(nullptr, &out), Status::kEndOfStream);
}

// A model of an encoder whose pictures halve in size every six quantiser steps, as H.264's do, at a size that
// `complexity` scales: the controller brings any of them to the rate, three steps at most at a time.
TEST(H264RateControl, SteersPicturesOfAnySizeToTheRateByThreeStepsAtMost) {
    Params params = test_params(1280, 720);
    params.rate_control_method = Params::kCbr;
    params.info.bit_rate = 2000000;
    params.info.frame_rate = 25;
    // 80000 bits for each picture. The model hits this at quantiser 30 for complexity 1, near 50
    // for 10 and near 10 for 0.1, all within the range of 0 to 51.
    const double target = params.info.bit_rate / params.info.frame_rate;
    for (const double complexity : {0.1, 1.0, 10.0}) {
        H264RateControl control(params, 1);
        int previous = control.qp(PictureType::kP);
        double late_bits = 0;
        for (int frame = 0; frame < 300; ++frame) {
            const int qp = control.qp(PictureType::kP);
            EXPECT_LE(std::abs(qp - previous), 3) << complexity << " at " << frame;
            previous = qp;
            const double bits = complexity * target * std::exp2((30 - qp) / 6.0);
            // Each round reads the quantiser, reports the size that it led to, then lets the
            // controller move for the next picture.
            control.account(PictureType::kP, static_cast<int64_t>(bits));
            control.steer(PictureType::kP);
            // The first 200 pictures are left for settling. One quantiser step changes the size by
            // about 12%, so single pictures can miss the 10% margin and only the mean of the last
            // 100 is held to it.
            if (frame >= 200) late_bits += bits;
        }
        EXPECT_NEAR(late_bits / 100, target, 0.1 * target) << complexity;
    }
}

}  // namespace
}  // namespace kvx::h264::enc
