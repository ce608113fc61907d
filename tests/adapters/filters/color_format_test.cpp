/*
 * Checks colour conversion against three kinds of reference: one flat colour spelled out for each
 * format, the BT.601 formulas, and ffmpeg's output for noise. Frames go through `run_filter` where
 * the result code matters and through `converted` where only the picture does. The remaining tests
 * call `open` and `process` directly to pin down how much a call consumes, which errors are
 * reported, and that a picture still in a decoder's memory gives the same output as its packed
 * copy.
 */
#include <cmath>
#include <map>
#include <set>

#include "adapters/bridge/pending_frame.h"
#include "frames.h"

namespace kovix::codecs {
namespace {

using namespace ColorFormat;

// One colour in every format: R 200, G 104, B 40 is Y 124, Cb 86, Cr 175.
constexpr uint8_t kY = 124, kCb = 86, kCr = 175, kR = 200, kG = 104, kB = 40, kAlpha = 9;
const std::vector<Bytes> kPlanar = {{kY}, {kCb}, {kCr}, {kAlpha}};
// For each plane, the bytes that repeat along a row. Sixteen-bit pixels have their low byte first:
// in BGR565, 0x45 0xCB is 0xCB45, which splits into red 25, green 26 and blue 5, that is 200 / 8,
// 104 / 4 and 40 / 8. Formats with fewer planes than `kPlanar` has entries use just the leading
// ones.
const std::map<int, std::vector<Bytes>> kCells = {
    {YV12, {{kY}, {kCr}, {kCb}}},
    {NV12, {{kY}, {kCb, kCr}}},
    {YUY2, {{kY, kCb, kY, kCr}}},
    {UYVY, {{kCb, kY, kCr, kY}}},
    {YUV411, kPlanar},
    {YUV420, kPlanar},
    {YUV422, kPlanar},
    {YUV444, kPlanar},
    {Y411, {{kCb, kY, kY, kCr, kY, kY}}},
    {Y41P, {{kCb, kY, kCr, kY, kCb, kY, kCr, kY, kY, kY, kY, kY}}},
    {BGR32, {{kB, kG, kR, kAlpha}}},
    {BGR24, {{kB, kG, kR}}},
    {BGR565, {{0x45, 0xCB}}},
    {BGR555, {{0xA5, 0x65}}},
    {BGR444, {{0x62, 0x0C}}},
    {GRAY, {{kY}}},
    {YUV420A, kPlanar},
    {YUV422A, kPlanar},
    {YUV444A, kPlanar},
    {YVU9, kPlanar},
    {BGRA32, {{kB, kG, kR, kAlpha}}},
};

Frame flat_frame(int width, int height, int format, int stride) {
    Frame frame(video(width, height, format, stride));
    for (int i = 0; i < frame.format().plane_count; ++i) {
        const kvx::Plane<uint8_t> plane = frame.plane(i);
        const Bytes& cell = kCells.at(format)[i];
        // The pattern restarts with each row, and a row may end in the middle of a cell. Bytes
        // beyond the plane's width are left alone, so that they can serve as the mark of padding.
        for (int y = 0; y < plane.height; ++y)
            for (int x = 0; x < plane.width; ++x) plane.at(x, y) = cell[x % cell.size()];
    }
    return frame;
}

/// Padding has to stay unwritten. The fourth bytes of pixels are not compared.
void expect_same_color(const Frame& actual, const Frame& expected) {
    const FrameFormat format = expected.format();
    // Field widths from the lowest bit up. The final 8 in the loop below takes whatever remains,
    // which is red and any unused top bit.
    const int blue_bits = format.color_format == BGR444 ? 4 : 5,
              green_bits = format.color_format == BGR565 ? 6 : blue_bits;
    for (size_t i = 0; i < expected.bytes.size(); ++i) {
        // Pixels are located within their row, because with an odd pitch such as 85 the second row
        // starts at an odd offset and the parity of `i` would be wrong.
        const size_t x = i % format.planes[0].pitch;
        if (expected.bytes[i] == Frame::kUnwritten) {
            ASSERT_EQ(actual.bytes[i], Frame::kUnwritten) << i;
        } else if (format.planes[0].sample_size == 2) {
            // The high byte has already been compared together with the low one before it.
            if (x % 2 != 0) continue;
            int a = actual.bytes[i] | actual.bytes[i + 1] << 8, b = expected.bytes[i] | expected.bytes[i + 1] << 8;
            for (const int bits : {blue_bits, green_bits, 8}) {
                ASSERT_NEAR(a % (1 << bits), b % (1 << bits), 1) << i;
                a >>= bits;
                b >>= bits;
            }
        } else if (expected.bytes[i] != kAlpha) {
            ASSERT_NEAR(actual.bytes[i], expected.bytes[i], 3) << i;
        }
    }
}

// The rules are not symmetric: BGR24 can become BGR444, but BGR444 can only be copied. GRAY can be
// turned into all but the formats that are never made, and YUV444A has GRAY as its one target
// besides itself.
bool is_convertible(int from, int to) {
    const std::set<int> kOnlyCopied = {Y411, BGR444, GRAY, YUV444A, YVU9};
    const std::set<int> kNeverMade = {Y411, YUV420A, YUV422A, YUV444A, YVU9};
    if (from == to || (to == GRAY && from == YUV444A)) return true;
    if (from == GRAY) return !kNeverMade.contains(to);
    return !kOnlyCopied.contains(from) && !kNeverMade.contains(to);
}

TEST(ColorFormatFilter, EveryPairKeepsTheColourOrIsRefused) {
    // One size is even and two are odd in both directions. The strides leave room for four bytes a
    // pixel and differ between input and output, so a conversion that steps through both with one
    // pitch fails.
    for (const auto& [width, height] : {std::pair{20, 6}, {19, 5}, {1031, 3}}) {
        for (int from = YV12; from <= BGRA32; ++from) {
            for (int to = YV12; to <= BGRA32; ++to) {
                SCOPED_TRACE(testing::Message() << from << " to " << to << ", width " << width);
                Frame input = flat_frame(width, height, from, 4 * width + 3);
                Frame output(video(width, height, to, 4 * width + 5));
                const int code = run_filter(create_color_format_filter(), input, output);

                // Widths 19 and 1031 are not multiples of 4 and may be refused for YUV411. Width
                // 20 gets no such allowance and has to succeed.
                if (code == CodecError::InvalidParams && width % 4 != 0 && to == YUV411) continue;
                ASSERT_EQ(code, is_convertible(from, to) ? CodecError::Success : CodecError::NotImplemented);
                if (code != CodecError::Success) continue;
                if (from == GRAY && (to == BGR24 || to == BGR32 || to == BGRA32)) {
                    // Grey goes into the colour bytes unchanged. Expanding it from video range
                    // would give (124 - 16) * 255 / 219, about 126. The byte looked at is the red
                    // of the last row's first pixel.
                    EXPECT_EQ(output.plane(0).at(2, height - 1), kY);
                } else if (from == GRAY) {
                    // For the other targets, grey must equal a YUV420 picture with neutral chroma
                    // of 128. This leans on the conversions from YUV420, which the same loops
                    // check against the flat colour.
                    Frame grey = flat_frame(width, height, YUV420, 0);
                    for (int i : {1, 2}) {
                        const kvx::Plane<uint8_t> chroma = grey.plane(i);
                        for (int y = 0; y < chroma.height; ++y) std::fill_n(chroma.row(y), chroma.width, 128);
                    }
                    expect_same_color(output, converted(grey, video(width, height, to, 4 * width + 5)));
                } else {
                    expect_same_color(output, flat_frame(width, height, to, 4 * width + 5));
                }
            }
        }
    }
}

TEST(ColorFormatFilter, RearrangementsAndFlipsEqualFfmpegs) {
    Frame yuv420 = Frame::noise(video(1064, 6, YUV420));
    const struct {
        int format;
        std::string options;
    } cases[] = {{NV12, "-pix_fmt nv12"},
                 {YUY2, "-pix_fmt yuyv422"},
                 {UYVY, "-pix_fmt uyvy422"},
                 {YV12, "-vf shuffleplanes=0:2:1"}};
    for (const auto& [format, options] : cases) {
        const Frame other = converted(yuv420, video(1064, 6, format));
        // Whole buffers can be compared only because these rows are packed just as ffmpeg writes
        // them. The neighbor flag makes ffmpeg repeat chroma rows for the 4:2:2 formats instead of
        // blending them.
        EXPECT_EQ(other.bytes, ffmpeg_filter(yuv420, "yuv420p", "-sws_flags neighbor " + options)) << options;
        // The way back is exact even from YUY2 and UYVY, since each pair of chroma rows there
        // holds the same values.
        EXPECT_EQ(converted(other, yuv420.info).bytes, yuv420.bytes) << options;
    }

    const Frame upright = Frame::noise(video(8, 5, BGR24));
    const auto bottom_up = video(8, 5, BGR24);
    // Only the target is marked bottom-up, so the rows have to be reversed on the way.
    bottom_up->setBottomUp(1);
    EXPECT_EQ(converted(upright, bottom_up).bytes, ffmpeg_filter(upright, "bgr24", "-vf vflip"));
}

TEST(ColorFormatFilter, RgbIsWithinOneOfBt601) {
    constexpr double kRed = 0.299, kBlue = 0.114, kGreen = 1 - kRed - kBlue, kLumaScale = 219 / 255.0,
                     kChromaScale = 224 / 255.0;
    Frame yuv = Frame::noise(video(64, 32, YUV420));
    Frame rgb = converted(yuv, video(64, 32, BGR24));
    Frame back = converted(rgb, video(64, 32, YUV422));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Noise also contains luma outside 16 to 235, so the exact results can leave the range
            // of a byte and are clamped before the comparison.
            const double luma = (yuv.plane(0).at(x, y) - 16) / kLumaScale;
            const double blue = luma + (yuv.plane(1).at(x / 2, y / 2) - 128) / kChromaScale * 2 * (1 - kBlue);
            const double red = luma + (yuv.plane(2).at(x / 2, y / 2) - 128) / kChromaScale * 2 * (1 - kRed);
            // Green follows from solving the luma equation with the unclamped red and blue.
            const double exact[] = {blue, (luma - kRed * red - kBlue * blue) / kGreen, red};
            const uint8_t* pixel = &rgb.plane(0).at(3 * x, y);
            for (int i = 0; i < 3; ++i) ASSERT_NEAR(pixel[i], std::clamp(exact[i], 0.0, 255.0), 1);

            const auto luma_of = [&](const uint8_t* bgr) { return kBlue * bgr[0] + kGreen * bgr[1] + kRed * bgr[2]; };
            // The way back is judged from the bytes actually produced, not from the exact values,
            // so the rounding of the first conversion does not use up the tolerance of the second.
            ASSERT_NEAR(back.plane(0).at(x, y), 16 + kLumaScale * luma_of(pixel), 1);
            if (x % 2 != 0) continue;
            // 4:2:2 has one chroma sample for two pixels of a row, so only even columns are
            // checked, against the mean of the pixel and its right neighbour.
            const double mean = (luma_of(pixel) + luma_of(pixel + 3)) / 2;
            ASSERT_NEAR(back.plane(1).at(x / 2, y),
                        128 + kChromaScale * ((pixel[0] + pixel[3]) / 2.0 - mean) / 2 / (1 - kBlue), 1);
            ASSERT_NEAR(back.plane(2).at(x / 2, y),
                        128 + kChromaScale * ((pixel[2] + pixel[5]) / 2.0 - mean) / 2 / (1 - kRed), 1);
        }
    }
}

/// The 4:4:4 picture that a 4:2:0 one stands for, with chroma repeated down the rows and either repeated or, for
/// `interpolated`, the mean of its neighbours along them. The last column and row take the last sample.
Frame upsampled(Frame& yuv420, bool interpolated) {
    const FrameFormat format = yuv420.format();
    Frame yuv444(video(format.width, format.height, YUV444));
    // Copying the luma in one go requires that both frames have rows without padding.
    std::copy_n(yuv420.bytes.begin(), format.width * format.height, yuv444.bytes.begin());
    for (int i : {1, 2}) {
        const kvx::Plane<uint8_t> half = yuv420.plane(i), full = yuv444.plane(i);
        for (int y = 0; y < full.height; ++y) {
            for (int x = 0; x < full.width; ++x) {
                const uint8_t* row = half.row(y / 2);
                // Odd columns lie between two samples: 10 and 13 give (10 + 13 + 1) >> 1 = 12. At
                // width 20, column 19 has no sample after it and repeats the last; at width 19 the
                // last column is even and takes its own.
                const bool between = interpolated && x % 2 != 0 && x / 2 + 1 < half.width;
                full.at(x, y) = between ? (row[x / 2] + row[x / 2 + 1] + 1) >> 1 : row[x / 2];
            }
        }
    }
    return yuv444;
}

// 4:2:0 rounds its chroma up (ISO/IEC 10918-1 A.1.1, H.264 6.2): a picture of odd width or height is converted
// whole, and its last column and row take the chroma sample that covers them.
TEST(ColorFormatFilter, OddSizesConvertBetween420AndRgbAsFfmpegDoes) {
    for (const auto& [width, height] : {std::pair{20, 6}, {19, 6}, {20, 5}, {19, 5}, {1031, 3}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        // In video range: beyond it ffmpeg's fixed-point arithmetic wraps around where ours saturates.
        Frame yuv420 = Frame::noise(video(width, height, YUV420));
        // Maps each byte, chroma included, to 16 through 235.
        for (uint8_t& sample : yuv420.bytes) sample = 16 + sample % 220;
        const struct {
            int format;
            const char* ffmpeg_format;
            int pixel_bytes;
            bool interpolated;
        } to_rgb[] = {{BGR24, "bgr24", 3, false}, {BGR32, "bgra", 4, true}};
        for (const auto& [format, ffmpeg_format, pixel_bytes, interpolated] : to_rgb) {
            SCOPED_TRACE(ffmpeg_format);
            Frame rgb = converted(yuv420, video(width, height, format));
            const Bytes expected =
                ffmpeg_filter(upsampled(yuv420, interpolated), "yuv444p", std::string("-pix_fmt ") + ffmpeg_format);
            // `x` counts colour bytes, three to a pixel, and the index skips the fourth byte of
            // BGR32: `x` = 4 is green of pixel 1, at 4 + 1 = 5. ffmpeg's rows are packed, so they
            // are indexed by width instead of pitch.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < 3 * width; ++x)
                    ASSERT_NEAR(rgb.plane(0).at(x + x / 3 * (pixel_bytes - 3), y),
                                expected[(y * width + x / 3) * pixel_bytes + x % 3], 1)
                        << x / 3 << "," << y;
        }

        Frame bgr32 = Frame::noise(video(width, height, BGR32), 2);
        const Bytes yuv444 = ffmpeg_filter(bgr32, "bgra", "-pix_fmt yuv444p");
        // Both sources show the same colours, so the one 4:4:4 reference serves for both.
        Frame sources[] = {bgr32, converted(bgr32, video(width, height, BGR24))};
        for (Frame& rgb : sources) {
            SCOPED_TRACE(rgb.format().color_format);
            Frame yuv = converted(rgb, video(width, height, YUV420));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) ASSERT_NEAR(yuv.plane(0).at(x, y), yuv444[y * width + x], 1);
            for (int i : {1, 2}) {
                const kvx::Plane<uint8_t> chroma = yuv.plane(i);
                for (int y = 0; y < chroma.height; ++y) {
                    for (int x = 0; x < chroma.width; ++x) {
                        // The mean over the pixels that the sample covers.
                        double sum = 0;
                        int count = 0;
                        // At odd sizes the limits shorten the block. In a 19x5 picture, chroma
                        // sample (9, 2) covers just the pixel at column 18 of row 4, and the mean
                        // is taken over one value.
                        for (int row = 2 * y; row < std::min(2 * y + 2, height); ++row)
                            for (int column = 2 * x; column < std::min(2 * x + 2, width); ++column, ++count)
                                sum += yuv444[(i * height + row) * width + column];
                        ASSERT_NEAR(chroma.at(x, y), sum / count, 1) << i << ": " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(ColorFormatFilter, Bgr32BecomesOpaqueBgra32OfAnySize) {
    Frame bgr = Frame::noise(video(3, 1, BGR32));
    const Frame bgra = converted(bgr, video(3, 1, BGRA32));
    // The source's fourth bytes are noise, and they must come out as 255 rather than be copied.
    // They are changed only after the conversion has run.
    for (int i : {3, 7, 11}) bgr.bytes[i] = 255;
    EXPECT_EQ(bgra.bytes, bgr.bytes);
}

TEST(ColorFormatFilter, SaysWhyASizeFails) {
    Frame input(video(6, 4, BGR24)), output(video(6, 4, YUV411)), larger(video(8, 4, YUV411));
    const Ref<Codec> filter = create_color_format_filter();
    EXPECT_EQ(run_filter(filter, input, output), CodecError::InvalidParams);
    EXPECT_EQ(std::u16string(filter->errorInfo()->hint()),
              u"Converting YUV420 to YUV411 takes widths that are a multiple of 4, not 6.");
    // Width 8 is a multiple of 4, so what is refused here is the difference in size: the filter
    // does not scale.
    EXPECT_EQ(run_filter(filter, input, larger), CodecError::InvalidParams);
}

TEST(VideoFilter, TakesOneWholeFrameACall) {
    const Ref<Codec> filter = create_color_format_filter();
    // The filter is opened for 4x2, or 8 bytes a frame. The input of 20 bytes therefore holds two
    // frames and a half, and the output has room for three.
    Frame input = Frame::noise(video(4, 5, GRAY)), output(video(4, 6, GRAY));
    const Ref<MediaSample> in = input.sample(true), out = output.sample(false);
    EXPECT_FALSE(filter->process(in.get(), out.get()));
    EXPECT_EQ(filter->errorInfo()->code(), CodecError::NotInitialized);
    EXPECT_FALSE(filter->open(video(4, 2, Unknown).get(), video(4, 2, GRAY).get(), nullptr));
    // At width 5 a chroma row of NV12 has three pairs, or 6 bytes, which a stride of 5 cannot
    // hold.
    EXPECT_FALSE(filter->open(video(5, 2, NV12, 5).get(), video(5, 2, GRAY).get(), nullptr));

    ASSERT_TRUE(filter->open(video(4, 2, GRAY).get(), video(4, 2, GRAY).get(), nullptr));
    // A null input is accepted and does nothing, whereas a null output is an error.
    EXPECT_TRUE(filter->process(nullptr, out.get()));
    EXPECT_FALSE(filter->process(in.get(), nullptr));
    EXPECT_EQ(filter->errorInfo()->code(), CodecError::NullPointer);
    in->setStartTime(3);
    EXPECT_TRUE(filter->process(in.get(), out.get()) && filter->process(in.get(), out.get()));
    // Four bytes of input are left, half a frame. The output still has room for 8, so the short
    // input alone causes the failure, and the 16 bytes already written stay as they were.
    EXPECT_FALSE(filter->process(in.get(), out.get()));
    EXPECT_EQ(filter->errorInfo()->code(), CodecError::InvalidParams);
    EXPECT_TRUE(std::ranges::equal(bytes_of(out.get()), std::span(input.bytes).first(16)));
    EXPECT_EQ(out->startTime(), 3);
}

TEST(VideoFilter, ReadsADecodersPictureInPlaceAsItWouldItsCopy) {
    Frame packed = Frame::noise(video(12, 8, YUV420), 3);
    const FrameFormat format = packed.format();
    // The decoder's rows are 32 bytes long, and what lies behind the samples must not reach the output.
    Bytes memory(32 * 16, Frame::kUnwritten), zeros(memory.size(), 0);
    const auto planes_in = [&](Bytes& bytes) {
        // Luma takes the first eight rows of 32 bytes, and each chroma plane the next four.
        const int offsets[] = {0, 32 * 8, 32 * 12};
        std::array<kvx::Plane<const uint8_t>, 3> planes;
        for (int i = 0; i < 3; ++i) planes[i] = {&bytes[offsets[i]], 32, packed.plane(i).width, packed.plane(i).height};
        return planes;
    };
    for (int i = 0; i < 3; ++i) {
        const kvx::Plane<uint8_t> source = packed.plane(i);
        // The planes are read-only, so a row's address is turned into an index to write through
        // `memory`.
        for (int y = 0; y < source.height; ++y)
            std::copy_n(source.row(y), source.width, &memory[planes_in(memory)[i].row(y) - memory.data()]);
    }

    const auto resize = make_ref<ResizeParams>();
    // Cubic interpolation uses neighbouring samples, so at the right edge it would pick up margin
    // bytes if it trusted the stride instead of the width.
    resize->interpolationMethod = InterpolationMethod::Cubic;
    const std::tuple<Ref<Codec>, Ref<VideoStreamInfo>, Ref<CodecParams>> filters[] = {
        {create_video_resize_filter(), video(8, 6, YUV420), resize},
        {create_color_format_filter(), video(12, 8, BGR24), nullptr},
    };
    for (const auto& [filter, target, params] : filters) {
        Frame expected(target), output(target);
        ASSERT_EQ(run_filter(filter, packed, expected, params.get()), CodecError::Success);

        const Ref<PendingFrame> frame = make_ref<PendingFrame>();
        // A picture of zeros is settled first, which gives the frame's own memory known contents.
        // Had the second picture been copied there, its noise would show in the last check.
        ASSERT_TRUE(frame->hold(format, planes_in(zeros)));
        frame->settle();
        ASSERT_TRUE(frame->hold(format, planes_in(memory)));
        const Ref<MediaSample> in = create_media_sample(), out = output.sample(false);
        in->setBuffer(frame.get());
        ASSERT_TRUE(filter->open(packed.info.get(), target.get(), params.get()) &&
                    filter->process(in.get(), out.get()));
        EXPECT_EQ(output.bytes, expected.bytes) << filter->name();
        // The frame was let go of without a copy.
        EXPECT_EQ(frame->dataSize(), 0);
        EXPECT_TRUE(std::all_of(frame->start(), frame->start() + format.total_size, [](uint8_t b) { return b == 0; }));
    }
}

}  // namespace
}  // namespace kovix::codecs
