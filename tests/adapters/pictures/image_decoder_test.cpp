#include "adapters/pictures/image_decoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "api/media_sample.h"
#include "api/stream_info.h"
#include "primitives/bitstream/bit_writer.h"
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
    std::u16string hint;
};

Decoded decode(const Bytes& file) {
    const Ref<Codec> decoder = create_image_decoder();
    const Ref<MediaSample> input = create_media_sample(), output = create_media_sample();
    assign_data(*input, file);
    EXPECT_TRUE(decoder->open(nullptr, nullptr, nullptr));
    if (!decoder->process(input.get(), output.get()))
        return {.code = decoder->errorInfo()->code(), .hint = decoder->errorInfo()->hint()};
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

/// A header that asks for pixels of a kind that isn't read here names the kind; a file that is only cut is damaged.
TEST(BmpDecoder, NamesTheKindOfPixelsThatItDoesNotRead) {
    const struct {
        Bytes file;
        std::u16string hint;
    } cases[] = {
        {indexed_bmp(1, 1, 32, 3, {0, 0, 0, 0}),
         u"The BMP picture has 32-bit pixels with bit masks, which are not read here"},
        {indexed_bmp(1, 1, 4, 1, {0, 1}), u"The BMP picture has 4-bit pixels in RLE8 runs, which are not read here"},
        {indexed_bmp(1, 1, 2, 0, {0}), u"The BMP picture has 2-bit pixels, which are not read here"},
        {indexed_bmp(4, 3, 8, 0, {0, 0, 0, 0, 0}),
         u"The BMP picture is damaged: it holds 5 of the 12 bytes of pixels that its header gives it: it is cut"},
    };
    for (const auto& [file, hint] : cases) {
        const Decoded decoded = decode(file);
        EXPECT_EQ(decoded.code, CodecError::InvalidStream);
        EXPECT_EQ(decoded.hint, hint);
    }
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

/// An 8x8 baseline JPEG of four components (ISO/IEC 10918-1), each one flat block of the given sample, with the
/// Adobe APP14 segment whose transform says whether they are CMYK (0) or YCCK (2).
Bytes four_component_jpeg(int transform, const std::array<int, 4>& samples) {
    kvx::ByteWriter file;
    file.be16(0xFFD8);
    file.be16(0xFFEE);
    file.be16(14);
    file.text("Adobe");
    for (const int field : {100, 0, 0}) file.be16(field);  // version, flags
    file.u8(transform);
    file.be16(0xFFDB);
    file.be16(67);
    file.u8(0);
    for (int i = 0; i < 64; ++i) file.u8(8);  // so that a DC value of d gives samples of 128 + d
    file.be16(0xFFC0);
    file.be16(8 + 3 * 4);
    file.u8(8);
    for (const int field : {8, 8}) file.be16(field);
    file.u8(4);
    for (int id = 1; id <= 4; ++id) file.append(Bytes{uint8_t(id), 0x11, 0});
    // DC categories 0 to 11 all have codes of four bits, so the code of a category is its value; AC has EOB "00".
    file.append(Bytes{0xFF, 0xC4, 0, 31, 0x00, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (uint8_t category = 0; category < 12; ++category) file.u8(category);
    file.append(Bytes{0xFF, 0xC4, 0, 21, 0x10, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01});
    file.append(Bytes{0xFF, 0xDA, 0, 14, 4, 1, 0, 2, 0, 3, 0, 4, 0, 0, 63, 0});
    kvx::BitWriter bits;
    for (const int sample : samples) {
        const int difference = sample - 128, category = std::bit_width(0u + std::abs(difference));
        bits.write(category, 4);
        bits.write(difference < 0 ? difference + (1 << category) - 1 : difference, category);
        bits.write(0b00, 2);
    }
    bits.align(true);
    for (const uint8_t byte : bits.bytes()) {
        file.u8(byte);
        if (byte == 0xFF) file.u8(0);
    }
    file.be16(0xFFD9);
    return file.release();
}

// The library gives the inks inverted, C, M and Y at full brightness and K the brightness, so each colour is its ink
// times K / 255; YCCK turns into those inks as 255 minus the RGB of ITU-R BT.601 full range.
TEST(JpegDecoder, InksOfFourComponentFilesAreScaledByTheirKey) {
    const struct {
        int transform;
        std::array<int, 4> samples;
        std::array<double, 3> inks;  ///< C, M, Y as the library gives them
    } kCases[] = {
        {0, {200, 100, 50, 128}, {200, 100, 50}},
        {0, {255, 0, 0, 255}, {255, 0, 0}},
        {2,
         {150, 100, 170, 200},
         {255 - (150 + 1.402 * 42), 255 - (150 + 0.34414 * 28 - 0.71414 * 42), 255 - (150 - 1.772 * 28)}},
    };
    for (const auto& [transform, samples, inks] : kCases) {
        SCOPED_TRACE(testing::Message() << "transform " << transform << " first sample " << samples[0]);
        const Decoded decoded = decode(four_component_jpeg(transform, samples));
        ASSERT_EQ(decoded.code, CodecError::Success);
        EXPECT_EQ(decoded.color_format, ColorFormat::BGR32);
        ASSERT_EQ(decoded.pixels.size(), 8u * 8 * 4);
        for (size_t i = 0; i < decoded.pixels.size(); i += 4) {
            for (int color = 0; color < 3; ++color)
                ASSERT_NEAR(decoded.pixels[i + color], std::floor(std::round(inks[2 - color]) * samples[3] / 255), 1)
                    << i / 4 << " " << color;
            ASSERT_EQ(decoded.pixels[i + 3], 255);
        }
    }
}

struct TiffPage {
    int width, height;
    Bytes rgb;
};

/// Uncompressed RGB pages of one strip each, in a chain of image file directories (TIFF 6.0, section 2).
Bytes tiff_pages(bool big_endian, const std::vector<TiffPage>& pages) {
    kvx::ByteWriter file;
    const auto u16 = [&](uint16_t value) { big_endian ? file.be16(value) : file.le16(value); };
    const auto u32 = [&](uint32_t value) { big_endian ? file.be32(value) : file.le32(value); };
    constexpr uint32_t kEntries = 10, kDirectorySize = 2 + 12 * kEntries + 4;
    const auto data_size = [](const TiffPage& page) { return (page.rgb.size() + 1) & ~size_t{1}; };
    std::vector<uint32_t> directories;
    for (uint32_t at = 8; const TiffPage& page : pages) {
        at += data_size(page) + 6;  // the samples, then the bits of each sample
        directories.push_back(at);
        at += kDirectorySize;
    }
    file.text(big_endian ? "MM" : "II");
    u16(42);
    u32(directories[0]);
    for (size_t index = 0; index < pages.size(); ++index) {
        const TiffPage& page = pages[index];
        const auto strip = static_cast<uint32_t>(directories[index] - data_size(page) - 6);
        file.append(page.rgb);
        if (page.rgb.size() % 2) file.u8(0);
        for (int sample = 0; sample < 3; ++sample) u16(8);
        u16(kEntries);
        const auto entry = [&](uint16_t tag, bool is_long, uint32_t count, uint32_t value) {
            u16(tag);
            u16(is_long ? 4 : 3);
            u32(count);
            if (is_long || count > 2) {  // a value, or the offset of values that don't fit
                u32(value);
            } else {
                u16(static_cast<uint16_t>(value));
                u16(0);
            }
        };
        entry(256, false, 1, page.width);
        entry(257, false, 1, page.height);
        entry(258, false, 3, directories[index] - 6);  // BitsPerSample
        entry(259, false, 1, 1);                       // no compression
        entry(262, false, 1, 2);                       // RGB
        entry(273, true, 1, strip);
        entry(277, false, 1, 3);
        entry(278, false, 1, page.height);
        entry(279, true, 1, static_cast<uint32_t>(page.rgb.size()));
        entry(284, false, 1, 1);  // chunky
        u32(index + 1 < pages.size() ? directories[index + 1] : 0);
    }
    return file.release();
}

TEST(TiffDecoder, GivesTheLastPageInEitherByteOrder) {
    const TiffPage first = {2, 1, {255, 0, 0, 0, 255, 0}};
    const TiffPage last = {3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}};
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
        const Decoded decoded = decode(tiff_pages(big_endian, {first, last}));
        ASSERT_EQ(decoded.code, CodecError::Success);
        EXPECT_EQ(decoded.pixels,
                  (Bytes{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255, 15, 14, 13, 255, 18, 17, 16, 255}));
        EXPECT_EQ(decode(tiff_pages(big_endian, {first})).pixels, (Bytes{0, 0, 255, 255, 0, 255, 0, 255}));
    }
}

/// Set in the copy of this program that runs where the picture libraries can't be loaded; it names a folder that
/// holds one file of each format.
constexpr char kPicturesWithoutLibraries[] = "CORVANA_PICTURES_WITHOUT_LIBRARIES";

TEST(ImageDecoder, NamesTheLibraryThatItCannotLoad) {
    const std::pair<const char*, const char*> kFiles[] = {
        {"picture.jpg", "libjpeg.so."}, {"picture.png", "libpng16.so.16"}, {"picture.tiff", "libtiff.so.6"}};
    if (const char* folder = std::getenv(kPicturesWithoutLibraries)) {
        // Every call fails alike, also after the first.
        for (int call = 0; call < 2; ++call)
            for (const auto& [name, library] : kFiles) {
                SCOPED_TRACE(name);
                const Decoded decoded = decode(support::read_file(std::string(folder) + "/" + name));
                EXPECT_EQ(decoded.code, CodecError::MissingDependency);
                const std::string hint(decoded.hint.begin(), decoded.hint.end());
                EXPECT_TRUE(hint.starts_with(library)) << hint;
            }
        EXPECT_EQ(decode(indexed_bmp(1, 1, 8, 0, {1, 0, 0, 0})).code, CodecError::Success);
        return;
    }
    // The dynamic loader searches LD_LIBRARY_PATH first and gives up at a file there that is no library.
    const support::TempDir folder;
    for (const char* library : {"libjpeg.so.62", "libjpeg.so.8", "libpng16.so.16", "libtiff.so.6"})
        folder.write(library, Bytes{'n', 'o', 'n', 'e'});
    folder.write("picture.jpg", Format{"mjpeg", "yuvj420p"}.file());
    folder.write("picture.png", Format{"png", "rgb24"}.file());
    folder.write("picture.tiff", Format{"tiff", "rgb24"}.file());
    const support::CommandResult run = support::run_command(
        "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_OUTPUT LD_LIBRARY_PATH='" + folder.path() + "' " +
        kPicturesWithoutLibraries + "='" + folder.path() + "' /proc/" + std::to_string(getpid()) +
        "/exe --gtest_filter=ImageDecoder.NamesTheLibraryThatItCannotLoad");
    EXPECT_EQ(run.exit_status, 0) << run.text() << run.messages;
    EXPECT_NE(run.text().find("[  PASSED  ] 1 test"), std::string::npos) << run.text();
}

}  // namespace
}  // namespace kovix::codecs
