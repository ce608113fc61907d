/*
 * Checks the resize filter against ffmpeg where both do the same job, and against a flat colour
 * where the right answer is known without a reference. Crop, padding, method and colour go into
 * the parameters, while the target size is that of the output frame; the filter has to fit the
 * cropped picture into what the padding leaves of it. For cropping or padding alone the sizes must
 * therefore add up exactly, or scaling would creep into the comparison.
 */
#include "frames.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kovix::codecs {
namespace {

using namespace ColorFormat;

// In the order left, right, top, bottom, which the short initializers in the tests rely on; sides
// that are left out are 0.
struct Margins {
    int left = 0, right = 0, top = 0, bottom = 0;
};

Ref<ResizeParams> params_of(int method, Margins crop = {}, Margins pad = {}, int color = 0) {
    const auto params = make_ref<ResizeParams>();
    params->interpolationMethod = method;
    std::tie(params->cropLeft, params->cropRight, params->cropTop, params->cropBottom) =
        std::tie(crop.left, crop.right, crop.top, crop.bottom);
    std::tie(params->padLeft, params->padRight, params->padTop, params->padBottom) =
        std::tie(pad.left, pad.right, pad.top, pad.bottom);
    params->padColor = color;
    return params;
}

Frame resized(Frame input, int width, int height, const Ref<ResizeParams>& params) {
    Frame output(video(width, height, input.info->colorFormat()));
    // The output has a new description, so the orientation must be carried over, or the picture
    // would be expected the other way up.
    output.info->setBottomUp(input.info->bottomUp());
    EXPECT_EQ(run_filter(create_video_resize_filter(), input, output, params.get()), CodecError::Success);
    return output;
}

TEST(ResizeFilter, CroppingAndPaddingAloneEqualFfmpegs) {
    const Frame yuv = Frame::noise(video(32, 20, YUV420));
    for (const int method : {InterpolationMethod::Nearest, InterpolationMethod::Cubic}) {
        // 32 - 6 - 2 = 24 and 20 - 4 - 2 = 14, so nothing is left to scale and the method must
        // make no difference. ffmpeg takes width, height, left and top. The margins are even
        // because chroma is moved by half of them.
        EXPECT_EQ(resized(yuv, 24, 14, params_of(method, {6, 2, 4, 2})).bytes,
                  ffmpeg_filter(yuv, "yuv420p", "-vf crop=24:14:6:4"));
        EXPECT_EQ(resized(yuv, 40, 26, params_of(method, {}, {6, 2, 2, 4})).bytes,
                  ffmpeg_filter(yuv, "yuv420p", "-vf pad=40:26:6:2"));
    }

    // The top of a bottom-up picture is at the end of its memory.
    const Frame rgb = Frame::noise(video(8, 6, BGR24));
    rgb.info->setBottomUp(1);
    // ffmpeg sees the rows in memory order, where the top row is the last: cropping one row at the
    // top means keeping the first five.
    EXPECT_EQ(resized(rgb, 12, 5, params_of(InterpolationMethod::Cubic, {0, 0, 1, 0}, {1, 3}, 0x123456)).bytes,
              ffmpeg_filter(rgb, "bgr24", "-vf crop=8:5:0:0,pad=12:5:1:0:0x123456"));
}

TEST(ResizeFilter, ScalesAsFfmpegDoes) {
    Frame sharp(video(96, 64, YUV420)), blurred(sharp.info);
    sharp.bytes = support::moving_clip(96, 64, 1).bytes;
    // Blurring removes the hard edges, at which small differences between two kernels would show
    // most.
    blurred.bytes = ffmpeg_filter(sharp, "yuv420p", "-vf gblur=sigma=3");
    for (const auto& [method, flag] : {std::pair{InterpolationMethod::Linear, "bilinear"},
                                       {InterpolationMethod::Cubic, "bicubic"},
                                       {InterpolationMethod::Lanczos, "lanczos"}}) {
        const Bytes expected =
            ffmpeg_filter(blurred, "yuv420p", std::string("-vf scale=160:100:flags=accurate_rnd+") + flag);
        EXPECT_LE(support::max_error(expected, resized(blurred, 160, 100, params_of(method)).bytes), 3) << flag;
    }
    // Both axes shrink by whole factors, 96 / 32 = 3 and 64 / 16 = 4, so each output sample is the
    // mean of a 3x4 block and only rounding can differ.
    EXPECT_LE(support::max_error(ffmpeg_filter(sharp, "yuv420p", "-vf scale=32:16:flags=area+accurate_rnd"),
                                 resized(sharp, 32, 16, params_of(InterpolationMethod::SuperSampling)).bytes),
              1);
}

TEST(ResizeFilter, AFlatColourStaysFlatAndFillsEveryCell) {
    Frame red(video(20, 16, BGR24));
    for (size_t i = 0; i < red.bytes.size(); ++i) red.bytes[i] = i % 3 == 2 ? 255 : 0;
    for (const int format : {NV12, YUV420, YUV411, BGR32}) {
        Frame input = converted(red, video(20, 16, format));
        for (unsigned seed = 1; seed <= 60; ++seed) {
            const Bytes n = support::random_bytes(11, seed);
            const Margins crop{n[0] % 4, n[1] % 4, n[2] % 4, n[3] % 4};
            const Margins pad = seed % 2 ? Margins{n[4] % 4, n[5] % 4, n[6] % 4, n[7] % 4} : Margins{};
            // Beyond the padding at least one pixel remains for the picture, and crops of at most
            // 3 a side leave at least 14x10 of the 20x16 input. The padding has the picture's own
            // red, so every cell of the output has one right value, whether it was scaled or
            // padded.
            Frame output = resized(input, pad.left + pad.right + 1 + n[8] % 30, pad.top + pad.bottom + 1 + n[9] % 30,
                                   params_of(std::array{1, 2, 4, 16}[n[10] % 4], crop, pad, 0xFF0000));
            for (int i = 0; i < output.format().plane_count; ++i) {
                const kvx::Plane<uint8_t> plane = output.plane(i);
                for (int y = 0; y < plane.height; ++y)
                    for (int x = 0; x < plane.width; ++x)
                        ASSERT_EQ(plane.at(x, y), input.plane(i).at(x % 4, 0)) << format << ", seed " << seed;
            }
        }
    }
}

TEST(ResizeFilter, RefusesWhatLeavesNoPictureOrHasNoWholeSamples) {
    const auto code_for = [](int format, const Ref<ResizeParams>& params, int width = 8) {
        Frame input(video(16, 8, format)), output(video(width, 8, format));
        return run_filter(create_video_resize_filter(), input, output, params.get());
    };
    EXPECT_EQ(code_for(YUV420, nullptr), CodecError::InvalidParams);
    EXPECT_EQ(code_for(YUV420, params_of(1, {-1})), CodecError::InvalidParams);
    // Cropping 8 from both sides of a width of 16 leaves nothing.
    EXPECT_EQ(code_for(YUV420, params_of(1, {8, 8})), CodecError::InvalidParams);
    // The sum of these two margins overflows an int.
    EXPECT_EQ(code_for(YUV420, params_of(1, {}, {0, 0, INT32_MAX, INT32_MAX})), CodecError::InvalidParams);
    EXPECT_EQ(code_for(BGR565, params_of(1)), CodecError::Unsupported);
    EXPECT_EQ(code_for(Y41P, params_of(1)), CodecError::Unsupported);
    // Supersampling keeps or reduces each axis, here the height and the width.
    EXPECT_EQ(code_for(YUV420, params_of(InterpolationMethod::SuperSampling)), CodecError::Success);
    EXPECT_EQ(code_for(YUV420, params_of(InterpolationMethod::SuperSampling), 32), CodecError::InvalidParams);
}

}  // namespace
}  // namespace kovix::codecs
