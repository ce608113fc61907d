/*
 * Lays a small picture over a frame with the overlay filter and compares the result with one
 * worked out pixel by pixel or by hand. One helper wraps a picture and its position in parameters,
 * the other runs the filter on a copy of the frame, so a test can use the same frame again for its
 * next position. The position, the weights and the blending mode all travel in the parameters,
 * which tests adjust between building them and running the filter.
 */
#include <climits>

#include "frames.h"

namespace kovix::codecs {
namespace {

using namespace ColorFormat;

Ref<VideoOverlayParams> overlay_of(const Frame& picture, int x, int y) {
    const auto params = make_ref<VideoOverlayParams>();
    // The bytes are copied, so the picture may be a temporary; its description is shared.
    params->foregroundBuffer = copy_to_media_buffer(picture.bytes);
    params->foregroundBufferFormat = picture.info;
    params->foregroundAlpha = params->backgroundAlpha = 1;
    params->locationX = x;
    params->locationY = y;
    return params;
}

Frame overlaid(Frame frame, const VideoOverlayParams& params) {
    Frame output = frame;
    EXPECT_EQ(run_filter(create_video_overlay_filter(), frame, output, &params), CodecError::Success);
    return output;
}

// For a 7x5 picture on a 15x11 frame: wholly inside, cut at the left and top, cut at the right and
// bottom, a single pixel in the corner at 14,10, just outside, and far outside. The extreme values
// would overflow an int as soon as the picture's size is added or the position subtracted.
constexpr std::pair<int, int> kLocations[] = {
    {4, 2},  {3, 5},  {-3, -1}, {-2, -4},           {11, 9},           {14, 10}, {16, 0},
    {0, 12}, {-7, 0}, {0, -50}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}};

TEST(OverlayFilter, ShowsThePictureInItsRectangleAndNowhereElse) {
    Frame picture = Frame::noise(video(7, 5, BGR32), 2);
    Frame frame = Frame::noise(video(15, 11, BGR24));
    frame.info->setBottomUp(1);
    for (const auto& [left, top] : kLocations) {
        Frame expected = frame;
        for (int y = 0; y < 11; ++y) {
            for (int x = 0; x < 15; ++x) {
                // Widened first, because x - INT_MIN doesn't fit in an int.
                const int64_t column = int64_t{x} - left, row = int64_t{y} - top;
                if (column < 0 || column >= 7 || row < 0 || row >= 5) continue;
                // The picture has four bytes a pixel and the frame three, so the fourth is left
                // out.
                std::copy_n(&picture.plane(0).at(4 * column, row), 3, &expected.plane(0).at(3 * x, y));
            }
        }
        EXPECT_EQ(overlaid(frame, *overlay_of(picture, left, top)).bytes, expected.bytes) << left << "," << top;
    }
}

TEST(OverlayFilter, SubsampledFramesTakeWholeCells) {
    Frame red(video(7, 5, BGR32));
    for (size_t i = 0; i < red.bytes.size(); ++i) red.bytes[i] = i % 4 == 2 ? 255 : 0;
    Frame frame = Frame::noise(video(15, 11, YUV420));
    for (const auto& [left, top] : kLocations) {
        SCOPED_TRACE(testing::Message() << left << "," << top);
        Frame expected = frame;
        for (int i = 0; i < 3; ++i) {
            // Chroma is halved both ways, so of the 7x5 picture only 6x4 pixels make whole cells.
            // At 3,5 luma changes in columns 3 to 8 and rows 5 to 8, chroma in columns 1 to 3 and
            // rows 2 to 3. The division rounds towards zero, so a left of -3 becomes -1 in chroma.
            const int64_t scale = i == 0 ? 1 : 2;
            const kvx::Plane<uint8_t> plane = expected.plane(i);
            for (int64_t y = std::max<int64_t>(top / scale, 0);
                 y < std::min<int64_t>(top / scale + 4 / scale, plane.height); ++y)
                for (int64_t x = std::max<int64_t>(left / scale, 0);
                     x < std::min<int64_t>(left / scale + 6 / scale, plane.width); ++x)
                    plane.at(x, y) = Bytes{82, 90, 240}[i];
        }
        const auto params = overlay_of(red, left, top);
        EXPECT_EQ(overlaid(frame, *params).bytes, expected.bytes);
        const Frame nv12 = overlaid(converted(frame, video(15, 11, NV12)), *params);
        EXPECT_EQ(converted(nv12, frame.info).bytes, expected.bytes);
    }
}

TEST(OverlayFilter, AlphasAndModesWeighTheTwoPictures) {
    // Colours come out multiplied by their alpha. Atop shows it: blue has alpha 100 and the
    // background 0.2, so blue is 100 * 0.2 = 20, red 51 * (1 - 100 / 255) = 31 and alpha 51. BGR32
    // ignores the fourth byte of the picture. An alpha of 7 counts as 1 and one of -1 as 0, and
    // Plus stops at 255.
    const struct {
        int picture_format, mode;
        double foreground_alpha, background_alpha;
        Bytes expected;
    } cases[] = {
        {BGR32, 0, 0.5, 1, {127, 0, 128, 255}},
        {BGRA32, OverlayMode::Over, 0.5, 7, {50, 0, 205, 255}},
        {BGR32, OverlayMode::In, 1, 0.2, {51, 0, 0, 51}},
        {BGR32, OverlayMode::Out, 1, 0.2, {204, 0, 0, 204}},
        {BGRA32, OverlayMode::Atop, 1, 0.2, {20, 0, 31, 51}},
        {BGR32, OverlayMode::Xor, -1, 1, {0, 0, 255, 255}},
        {BGR32, OverlayMode::Plus, 1, 1, {255, 0, 255, 255}},
    };
    for (const auto& [picture_format, mode, foreground_alpha, background_alpha, expected] : cases) {
        Frame blue(video(1, 1, picture_format)), red(video(1, 1, BGRA32));
        blue.bytes = {255, 0, 0, 100};
        red.bytes = {0, 0, 255, 255};
        const auto params = overlay_of(blue, 0, 0);
        params->mode = mode;
        params->foregroundAlpha = foreground_alpha;
        params->backgroundAlpha = background_alpha;
        EXPECT_EQ(overlaid(red, *params).bytes, expected) << mode;
    }
}

TEST(OverlayFilter, WithoutAnOutputItDrawsIntoTheInput) {
    Frame frame = Frame::noise(video(16, 8, YUY2));
    const auto params = overlay_of(Frame::noise(video(4, 4, BGRA32)), 6, 2);
    // Worked out before the filter draws into the frame's own bytes; overlaid takes a copy and
    // leaves them as they are.
    const Frame expected = overlaid(frame, *params);
    const Ref<Codec> filter = create_video_overlay_filter();
    const Ref<MediaSample> sample = frame.sample(true);
    ASSERT_TRUE(filter->open(frame.info.get(), frame.info.get(), params.get()) &&
                filter->process(sample.get(), nullptr));
    EXPECT_TRUE(std::ranges::equal(bytes_of(sample.get()), expected.bytes));
}

TEST(OverlayFilter, RefusesWhatItCannotBlend) {
    const auto code_for = [](int frame_format, const CodecParams* params) {
        Frame input(video(8, 8, frame_format)), output(input.info);
        return run_filter(create_video_overlay_filter(), input, output, params);
    };
    const auto params = overlay_of(Frame(video(4, 4, BGR24)), 0, 0);
    EXPECT_EQ(code_for(YUV420, nullptr), CodecError::InvalidParams);
    EXPECT_EQ(code_for(BGR565, params.get()), CodecError::Unsupported);
    EXPECT_EQ(code_for(Y411, params.get()), CodecError::NotImplemented);
    // One byte less than the picture's format needs. This stays last because it alters the
    // parameters that the calls above share.
    params->foregroundBuffer->consume(1);
    EXPECT_EQ(code_for(YUV420, params.get()), CodecError::InvalidParams);
}

}  // namespace
}  // namespace kovix::codecs
