#include "adapters/pictures/image_decoder.h"

#include <gtest/gtest.h>

#include "api/media_sample.h"
#include "api/stream_info.h"
#include "primitives/bitstream/byte_writer.h"
#include "support/damage.h"
#include "support/judge.h"
#include "support/quality.h"

namespace kovix::codecs {
namespace {

using support::Bytes;

struct Decoded {
    int code = CodecError::Success;
    int color_format = ColorFormat::Unknown;
    Bytes pixels;
};

Decoded decode(const Bytes& file) {
    const Ref<Codec> decoder = create_image_decoder();
    const Ref<MediaSample> input = create_media_sample(), output = create_media_sample();
    assign_data(*input, file);
    EXPECT_TRUE(decoder->open(nullptr, nullptr, nullptr));
    if (!decoder->process(input.get(), output.get())) return {decoder->errorInfo()->code()};
    EXPECT_FALSE(has_data(input.get()));
    EXPECT_EQ(output->startTime(), 0);
    const auto pixels = bytes_of(output.get());
    return {CodecError::Success, as_video(decoder->outputInfo())->colorFormat(), {pixels.begin(), pixels.end()}};
}

struct Format {
    std::string codec, pixel_format;
    int color_format;
    int tolerance = 0;

    Bytes file() const {
        return support::ffmpeg("-f lavfi -i testsrc=size=36x21 -frames:v 1 -c:v " + codec + " -pix_fmt " +
                               pixel_format + " -f image2pipe -");
    }
};

class PictureFormats : public testing::TestWithParam<Format> {};

TEST_P(PictureFormats, DecodeAsInFfmpegAndSurviveDamage) {
    const support::TempDir dir;
    const Bytes file = GetParam().file();
    const Decoded decoded = decode(file);
    ASSERT_EQ(decoded.color_format, GetParam().color_format);

    const std::string layout = decoded.color_format == ColorFormat::BGR24 ? "bgr24" : "bgra";
    Bytes expected = support::ffmpeg("-i " + dir.write("picture", file) +
                                     " -sws_flags accurate_rnd+full_chroma_int -pix_fmt " + layout + " -f rawvideo -");
    // ffmpeg fills the low bits of a widened field with its high ones.
    for (size_t i = 0; i < expected.size() && GetParam().pixel_format.starts_with("rgb5"); ++i)
        if (i % 4 != 3) expected[i] &= i % 4 == 1 && GetParam().pixel_format == "rgb565le" ? 0xFC : 0xF8;
    EXPECT_LE(support::max_error(expected, decoded.pixels), GetParam().tolerance);

    for (const Bytes& damaged : support::damaged_copies(file, 40)) {
        const int code = decode(damaged).code;
        EXPECT_TRUE(code == CodecError::Success || code == CodecError::InvalidStream || code == CodecError::Unsupported)
            << code;
    }
}

using namespace ColorFormat;
const Format kFormats[] = {
    {"bmp", "monob", BGR32}, {"bmp", "pal8", BGR32},          {"bmp", "rgb555le", BGR32},   {"bmp", "rgb565le", BGR32},
    {"bmp", "bgr24", BGR32}, {"bmp", "bgra", BGR32},          {"png", "rgb24", BGR24},      {"png", "rgba", BGRA32},
    {"png", "monob", BGR24}, {"png", "ya8", BGRA32},          {"png", "rgb48be", BGR24, 2}, {"tiff", "rgb24", BGR32},
    {"tiff", "gray", BGR32}, {"mjpeg", "yuvj444p", BGR32, 3},
};
INSTANTIATE_TEST_SUITE_P(, PictureFormats, testing::ValuesIn(kFormats),
                         [](const auto& info) { return info.param.codec + "_" + info.param.pixel_format; });

/// A BMP file whose palette has three colours, of which the blue is the index plus 1.
Bytes indexed_bmp(int width, int height, int bits, int compression, const Bytes& data) {
    kvx::ByteWriter file;
    file.text("BM");
    for (const int field : {0, 0, 14 + 40 + 12, 40, width, height, bits << 16 | 1, compression, 0, 0, 0, 3, 0, 1, 2, 3})
        file.le32(field);
    file.append(data);
    return file.release();
}

Bytes blues_of(const Bytes& file) {
    const Bytes pixels = decode(file).pixels;
    Bytes blues;
    for (size_t i = 0; i < pixels.size(); i += 4) blues.push_back(pixels[i]);
    return blues;
}

TEST(BmpDecoder, ReadsIndicesAndRunLengths) {
    // Bottom-up and top-down; an index beyond the palette; a last row that is cut short.
    EXPECT_EQ(blues_of(indexed_bmp(3, 2, 4, 0, {0x12, 0x50, 0, 0, 0x21})), (Bytes{3, 2, 1, 2, 3, 0}));
    EXPECT_EQ(blues_of(indexed_bmp(3, -2, 4, 0, {0x12, 0x50, 0, 0, 0x21})), (Bytes{2, 3, 0, 3, 2, 1}));
    // A run that wraps and fills a row, whose end of line then skips none; a padded literal.
    EXPECT_EQ(blues_of(indexed_bmp(3, -3, 8, 1, {1, 1, 5, 2, 0, 0, 0, 3, 1, 2, 1, 0, 0, 1})),
              (Bytes{2, 3, 3, 3, 3, 3, 2, 3, 2}));
    // A delta, and then one that leaves the picture.
    EXPECT_EQ(blues_of(indexed_bmp(2, -2, 8, 1, {0, 2, 1, 0, 1, 2, 0, 2, 200, 200, 9, 1})), (Bytes{1, 3, 1, 1}));
    // Four bits: a run alternates, and a row has an even number of pixels.
    EXPECT_EQ(blues_of(indexed_bmp(3, -2, 4, 2, {4, 0x12, 0, 0, 0, 3, 0x20, 0x10})), (Bytes{2, 3, 2, 3, 1, 2}));
}

TEST(BmpDecoder, ReadsTheCoreHeader) {
    kvx::ByteWriter file;
    file.text("BM");
    for (const int field : {0, 0, 14 + 12 + 6, 12, 1 << 16 | 2, 1 << 16 | 1}) file.le32(field);
    file.append(Bytes{1, 2, 3, 4, 5, 6, 0x80});
    EXPECT_EQ(decode(file.release()).pixels, (Bytes{4, 5, 6, 255, 1, 2, 3, 255}));
}

TEST(ImageDecoder, RefusesSizesThatTheFileCannotHold) {
    for (const Bytes& file : {indexed_bmp(0x10000, 0x10000, 8, 1, {0, 1}), indexed_bmp(0x7FFFFFFF, 1, 32, 0, {}),
                              indexed_bmp(1, INT32_MIN, 8, 1, {}), indexed_bmp(4, 3, 8, 0, {0, 0, 0, 0, 0}),
                              indexed_bmp(0, 1, 8, 0, {}), indexed_bmp(1, 1, 2, 0, {0})}) {
        EXPECT_EQ(decode(file).code, CodecError::InvalidStream);
    }

    Bytes jpeg = Format{"mjpeg", "yuvj420p"}.file();
    const Bytes marker = {0xFF, 0xC0};
    const auto frame_header = std::search(jpeg.begin(), jpeg.end(), marker.begin(), marker.end());
    std::fill_n(frame_header + 5, 4, 0xF0);
    EXPECT_EQ(decode(jpeg).code, CodecError::InvalidStream);
    EXPECT_EQ(decode({'G', 'I', 'F', '8', '9', 'a'}).code, CodecError::Unsupported);
}

}  // namespace
}  // namespace kovix::codecs
