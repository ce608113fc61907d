#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "media/jpeg/block_transform.h"
#include "media/jpeg/headers/description.h"
#include "media/jpeg/mjpeg_decoder.h"
#include "support/damage.h"
#include "support/judge.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kvx::jpeg {
namespace {

using namespace support;
using Settings = std::function<void(jpeg_compress_struct&)>;

constexpr int kWidth = 67, kHeight = 45;

/// A texture whose channels are its successive frames. `luma_h` and `luma_v` choose the chroma subsampling.
Bytes compress(int luma_h, int luma_v, const Settings& settings = {}, J_COLOR_SPACE input = JCS_RGB,
               int height = kHeight) {
    const int channels = input == JCS_CMYK ? 4 : 3;
    jpeg_error_mgr errors;
    jpeg_compress_struct writer{.err = jpeg_std_error(&errors)};
    jpeg_create_compress(&writer);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&writer, &data, &size);
    writer.image_width = kWidth;
    writer.image_height = height;
    writer.input_components = channels;
    writer.in_color_space = input;
    jpeg_set_defaults(&writer);
    writer.comp_info[0].h_samp_factor = luma_h;
    writer.comp_info[0].v_samp_factor = luma_v;
    if (settings) settings(writer);

    jpeg_start_compress(&writer, TRUE);
    Clip clip = moving_clip(kWidth, height, channels);
    for (Bytes row(kWidth * channels); writer.next_scanline < writer.image_height;) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = clip.plane(i % channels, 0).at(i / channels, writer.next_scanline);
        uint8_t* rows = row.data();
        jpeg_write_scanlines(&writer, &rows, 1);
    }
    jpeg_finish_compress(&writer);
    jpeg_destroy_compress(&writer);
    const Bytes image(data, data + size);
    std::free(data);
    return image;
}

Bytes decompress(const Bytes& image, J_COLOR_SPACE color, int divisor = 1) {
    jpeg_error_mgr errors;
    jpeg_decompress_struct reader{.err = jpeg_std_error(&errors)};
    jpeg_create_decompress(&reader);
    jpeg_mem_src(&reader, image.data(), image.size());
    jpeg_read_header(&reader, TRUE);
    reader.out_color_space = color;
    reader.scale_denom = divisor;
    jpeg_start_decompress(&reader);
    const size_t row_size = reader.output_width * reader.output_components;
    Bytes pixels(row_size * reader.output_height);
    while (reader.output_scanline < reader.output_height) {
        uint8_t* rows = &pixels[reader.output_scanline * row_size];
        jpeg_read_scanlines(&reader, &rows, 1);
    }
    jpeg_destroy_decompress(&reader);
    return pixels;
}

/// One component of an image as it is coded, at its own resolution, without upsampling.
Bytes decompress_raw_chroma(const Bytes& image, int component) {
    jpeg_error_mgr errors;
    jpeg_decompress_struct reader{.err = jpeg_std_error(&errors)};
    jpeg_create_decompress(&reader);
    jpeg_mem_src(&reader, image.data(), image.size());
    jpeg_read_header(&reader, TRUE);
    reader.raw_data_out = TRUE;
    jpeg_start_decompress(&reader);
    const jpeg_component_info& info = reader.comp_info[component];
    const int rows_per_pass = info.v_samp_factor * DCTSIZE, padded_width = info.width_in_blocks * DCTSIZE;
    std::vector<Bytes> rows(reader.max_v_samp_factor * DCTSIZE * 3, Bytes(padded_width * reader.max_h_samp_factor));
    Bytes plane;
    while (reader.output_scanline < reader.output_height) {
        std::vector<JSAMPROW> pointers[3];
        JSAMPARRAY arrays[3];
        for (int c = 0; c < 3; ++c) {
            for (int r = 0; r < reader.comp_info[c].v_samp_factor * DCTSIZE; ++r)
                pointers[c].push_back(rows[c * reader.max_v_samp_factor * DCTSIZE + r].data());
            arrays[c] = pointers[c].data();
        }
        jpeg_read_raw_data(&reader, arrays, reader.max_v_samp_factor * DCTSIZE);
        for (int r = 0; r < rows_per_pass; ++r) {
            const Bytes& row = rows[component * reader.max_v_samp_factor * DCTSIZE + r];
            plane.insert(plane.end(), row.begin(), row.begin() + info.downsampled_width);
        }
    }
    // The rows of the last pass beyond the component's height are padding.
    plane.resize(size_t(info.downsampled_width) * info.downsampled_height);
    jpeg_abort_decompress(&reader);
    jpeg_destroy_decompress(&reader);
    return plane;
}

Bytes decode(CJPEGDecoder& decoder, const Bytes& image, Color color, int pixel_bytes, int divisor = 1) {
    EXPECT_EQ(decoder.ParseHeader(image), JpegStatus::kOk);
    const FrameHeader& frame = decoder.frame();
    const int row_size = ceil_div(frame.width, divisor) * pixel_bytes, height = ceil_div(frame.height, divisor);
    Bytes pixels(row_size * height);
    const JpegStatus status = decoder.DecodeImage({.planes = {{{pixels.data(), row_size, row_size, height}}},
                                                   .color = color,
                                                   .precision = frame.precision,
                                                   .scale_divisor = divisor});
    EXPECT_STREQ(StatusText(status), "no error");
    EXPECT_FALSE(decoder.damaged());
    return pixels;
}

/// The luma plane of a planar decode, which the units that lie wholly inside it reach without a copy.
Bytes decode_luma_plane(CJPEGDecoder& decoder, const Bytes& image) {
    EXPECT_EQ(decoder.ParseHeader(image), JpegStatus::kOk);
    const FrameHeader& frame = decoder.frame();
    Bytes luma(frame.width * frame.height);
    const JpegStatus status = decoder.DecodeImage(
        {.planes = {{{luma.data(), frame.width, frame.width, frame.height}}}, .planar = true, .color = Color::kYCbCr});
    EXPECT_STREQ(StatusText(status), "no error");
    return luma;
}

void progressive(jpeg_compress_struct& writer) {
    jpeg_simple_progression(&writer);
    writer.restart_interval = 5;
}

void one_scan_each(jpeg_compress_struct& writer) {
    static const jpeg_scan_info kScans[] = {{1, {0}, 0, 63}, {1, {1}, 0, 63}, {1, {2}, 0, 63}};
    writer.scan_info = kScans;
    writer.num_scans = 3;
}

TEST(Jpeg, EveryProcessAndSamplingMatchesTheSystemsDecoder) {
    const Settings variants[] = {{},
                                 progressive,
                                 one_scan_each,
                                 [](auto& writer) { jpeg_set_quality(&writer, 3, FALSE); },
                                 [](auto& writer) { writer.restart_interval = 1; }};
    CJPEGDecoder decoder;
    for (const auto& [h, v] : {std::pair{1, 1}, {2, 1}, {2, 2}, {1, 2}, {4, 1}}) {
        for (const Settings& settings : variants) {
            SCOPED_TRACE(testing::Message() << h << "x" << v << ", variant " << &settings - variants);
            const Bytes image = compress(h, v, settings);
            const Bytes gray = decode(decoder, image, Color::kGray, 1);
            EXPECT_LE(max_error(gray, decompress(image, JCS_GRAYSCALE)), 1);
            EXPECT_TRUE(decode_luma_plane(decoder, image) == gray);
            // The two interpolate differently between chroma rows.
            EXPECT_GT(psnr(decode(decoder, image, Color::kRgb, 3), decompress(image, JCS_RGB)), v == 1 ? 50 : 36);
        }
    }
}

TEST(Jpeg, FourChannelsAreOpaqueAndOfVideoRange) {
    CJPEGDecoder decoder;
    const Bytes image = compress(1, 1), ycbcr = decompress(image, JCS_YCbCr);
    const Bytes rgba = decode(decoder, image, Color::kRgba, 4), bgra = decode(decoder, image, Color::kBgra, 4);
    for (size_t pixel = 0; pixel < ycbcr.size() / 3; ++pixel) {
        const double red = 1.164 * (ycbcr[3 * pixel] - 16) + 1.596 * (ycbcr[3 * pixel + 2] - 128);
        ASSERT_NEAR(rgba[4 * pixel], std::clamp(red, 0.0, 255.0), 4);
        ASSERT_EQ(bgra[4 * pixel + 2], rgba[4 * pixel]);
        ASSERT_EQ(rgba[4 * pixel + 3], 255);
    }
}

TEST(Jpeg, ScalesDownAndConvertsInks) {
    CJPEGDecoder decoder;
    const Bytes image = compress(2, 2);
    for (const int divisor : {2, 4, 8})
        EXPECT_GT(psnr(decode(decoder, image, Color::kRgb, 3, divisor), decompress(image, JCS_RGB, divisor)), 45);

    const Bytes ycck = compress(
        1, 1,
        [](auto& writer) {
            jpeg_set_colorspace(&writer, JCS_YCCK);
            for (int i = 0; i < 4; ++i) writer.comp_info[i].h_samp_factor = writer.comp_info[i].v_samp_factor = 1;
        },
        JCS_CMYK);
    EXPECT_LE(max_error(decode(decoder, ycck, Color::kCmyk, 4), decompress(ycck, JCS_CMYK)), 3);
}

/// A grey lossless image of 3 by 2 samples whose codes are five bits that give the category.
Bytes lossless_image(int precision, int predictor, int point_transform, const std::vector<int>& differences) {
    Bytes image = {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, uint8_t(precision), 0, 2, 0, 3, 1, 1, 0x11, 0, 0xFF, 0xC4, 0, 36,
                   0,    0,    0,    0,    0, 17};
    image.resize(image.size() + 11);
    for (uint8_t category = 0; category <= 16; ++category) image.push_back(category);
    image.insert(image.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, uint8_t(predictor), 0, uint8_t(point_transform)});
    BitWriter bits;
    for (const int difference : differences) {
        const int category = std::bit_width(unsigned(std::abs(difference)));
        bits.write(category, 5);
        bits.write(difference < 0 ? difference - 1 : difference, category % 16);
    }
    for (const uint8_t byte : bits.bytes()) {
        image.push_back(byte);
        if (byte == 0xFF) image.push_back(0);
    }
    image.insert(image.end(), {0xFF, 0xD9});
    return image;
}

TEST(Jpeg, LosslessImagesEqualTheJudgesDecode) {
    const TempDir dir;
    CJPEGDecoder decoder;
    for (int predictor = 1; predictor <= 7; ++predictor) {
        const Bytes image = lossless_image(8, predictor, predictor % 2, {-9, 20, -3, 7, 0, 11});
        EXPECT_EQ(decode(decoder, image, Color::kGray, 1), ffmpeg_decode_video(dir.write("a.jpg", image))) << predictor;
    }
    const Bytes wide = decode(decoder, lossless_image(16, 7, 0, {100, 32768, 1, -200, 0, 0}), Color::kGray, 2);
    EXPECT_EQ(samples_of<uint16_t>(wide), (std::vector<uint16_t>{32868, 100, 101, 32668, 16384, 8242}));
}

TEST(Jpeg, AllBlockTransformsAgreeOnASmoothBlock) {
    const Block block = {16, -3, 0, 0, 0, 0, 0, 0, 5};
    QuantTable quant;
    quant.fill(10);
    Bytes full(64), corner(64);
    std::vector<uint16_t> wide(64);
    dequant_idct8x8_jpeg_u8(block, quant, {full.data(), 8, 8, 8});
    for (const int size : {4, 2, 1}) {
        dequant_idct8x8_corner_jpeg_u8(block, quant, size, {corner.data(), 8, 8, 8});
        EXPECT_EQ(corner, size > 1 ? full : Bytes(64, 148));
    }
    dequant_idct8x8_jpeg_u16(block, quant, {wide.data(), 8, 8, 8});
    for (uint16_t& sample : wide) sample -= 2048 - 128;
    EXPECT_LE(max_error(wide, full), 1);
}

/// `image`, whose quantisation tables have 8-bit steps, with every step of them raised to `step`, in 16 bits.
Bytes with_steps(const Bytes& image, uint16_t step) {
    const size_t scan = std::ranges::search(image, Bytes{0xFF, 0xDA}).begin() - image.begin();
    Bytes result;
    for (size_t i = 0; i < scan;) {
        if (image[i] != 0xFF || image[i + 1] != 0xDB) {
            result.push_back(image[i++]);
            continue;
        }
        const size_t length = image[i + 2] << 8 | image[i + 3], tables = (length - 2) / 65,
                     wide_length = 2 + 129 * tables;
        result.insert(result.end(), {0xFF, 0xDB, uint8_t(wide_length >> 8), uint8_t(wide_length)});
        for (size_t table = 0; table < tables; ++table) {
            result.push_back(0x10 | image[i + 4 + 65 * table]);
            for (int k = 0; k < 64; ++k) result.insert(result.end(), {uint8_t(step >> 8), uint8_t(step)});
        }
        i += 2 + length;
    }
    result.insert(result.end(), image.begin() + scan, image.end());
    return result;
}

TEST(Jpeg, ProductsBeyondSixteenBitsSaturateAsInTheProgressiveProcess) {
    // The coefficients of the finest quality are large; the steps put many products, of short codes too, past 32767.
    const Settings finest = [](auto& writer) { jpeg_set_quality(&writer, 100, TRUE); };
    const Settings progressive_finest = [&](auto& writer) {
        finest(writer);
        jpeg_simple_progression(&writer);
    };
    CJPEGDecoder decoder;
    for (const uint16_t step : {1, 40, 2000, 32767}) {
        SCOPED_TRACE(step);
        const Bytes sequential = decode(decoder, with_steps(compress(2, 2, finest), step), Color::kRgb, 3);
        EXPECT_TRUE(sequential ==
                    decode(decoder, with_steps(compress(2, 2, progressive_finest), step), Color::kRgb, 3));
    }
}

class Mjpeg : public testing::Test {
protected:
    // One thread gives each sample's picture at once.
    void SetUp() override {
        VideoDecoderParams params;
        params.info.height = 2 * kFieldHeight;
        params.thread_count = 1;
        ASSERT_EQ(decoder_.Init(&params), Status::kOk);
    }

    Status decode(const Bytes& sample) {
        MediaData in(sample);
        return decoder_.ProcessFrame(&in, &picture_);
    }

    static constexpr int kFieldHeight = 21;
    MJPEGVideoDecoder decoder_;
    VideoData picture_;
};

void grey(jpeg_compress_struct& writer) {
    jpeg_set_colorspace(&writer, JCS_GRAYSCALE);
}

// The pictures hold the samples that the images code, in the layout that media information names for them; only 4:4:0,
// which no planar layout holds, is converted.
TEST_F(Mjpeg, FollowsChangesOfSamplingAndRefusesInks) {
    const struct {
        int h, v;
        Settings settings;
        ColorFormat format;
    } cases[] = {{2, 2, {}, ColorFormat::kYuv420}, {2, 1, {}, ColorFormat::kYuy2},   {1, 1, {}, ColorFormat::kYuv444},
                 {4, 1, {}, ColorFormat::kYuv411}, {1, 1, grey, ColorFormat::kGray}, {1, 2, {}, ColorFormat::kBgr24}};
    for (const auto& [h, v, settings, format] : cases) {
        SCOPED_TRACE(testing::Message() << h << "x" << v << " format " << static_cast<int>(format));
        EXPECT_EQ(decode(compress(1, 1, {}, JCS_CMYK)), Status::kFailed);
        const Bytes image = compress(h, v, settings);
        EXPECT_EQ(image_color_format(image), format == ColorFormat::kYuy2 ? ColorFormat::kYuv422 : format);
        ASSERT_EQ(decode(image), Status::kOk);
        ASSERT_EQ(picture_.GetColorFormat(), format);
        if (format == ColorFormat::kBgr24) continue;
        const int last_luma =
            picture_.GetPlane(0).at((kWidth - 1) * (format == ColorFormat::kYuy2 ? 2 : 1), kHeight - 1);
        EXPECT_NEAR(last_luma, decompress(image, JCS_GRAYSCALE).back(), 1);
        if (format == ColorFormat::kYuy2 || format == ColorFormat::kGray) continue;
        // The last Cr sample, at the chroma plane's own resolution.
        const Bytes theirs = decompress_raw_chroma(image, 2);
        const Plane<const uint8_t> cr = picture_.GetPlane(2);
        EXPECT_NEAR(cr.at(cr.width - 1, cr.height - 1), theirs.back(), 1);
    }
}

TEST_F(Mjpeg, WeavesTheFieldsOfASampleByTheirPolarity) {
    const Bytes first = compress(2, 2, {}, JCS_RGB, kFieldHeight);
    const Bytes second = compress(
        2, 2, [](auto& writer) { jpeg_set_quality(&writer, 5, TRUE); }, JCS_RGB, kFieldHeight);
    for (const uint8_t polarity : {1, 2}) {
        Bytes sample = first;
        sample.insert(sample.begin() + 2, {0xFF, 0xE0, 0, 7, 'A', 'V', 'I', '1', polarity});
        sample.insert(sample.end(), second.begin(), second.end());
        ASSERT_EQ(decode(sample), Status::kOk);
        ASSERT_EQ(picture_.Height(), 2 * kFieldHeight);
        for (const int parity : {0, 1}) {
            const Bytes field = decompress(parity == polarity - 1 ? first : second, JCS_GRAYSCALE);
            EXPECT_LE(max_error(picture_.GetPlane(0).samples(parity), std::span(field).first(kWidth)), 1);
        }
    }
}

/// Fields that come in samples of their own: where the second is damaged or cut, the frame that the first began is
/// the last picture again, at the first field's time, and the next sample begins a frame of its own. A sample may end
/// in padding.
TEST_F(Mjpeg, AFrameWhoseSecondFieldIsLostShowsTheLastPictureAtItsTime) {
    const Bytes first = compress(2, 2, {}, JCS_RGB, kFieldHeight);
    const Bytes second = compress(
        2, 2, [](auto& writer) { jpeg_set_quality(&writer, 5, TRUE); }, JCS_RGB, kFieldHeight);
    const Bytes capture = {0xFF, 0xC0};
    Bytes bad_frame = second;
    // The sample precision of the frame header (ISO/IEC 10918-1, B.2.2)
    *(std::search(bad_frame.begin(), bad_frame.end(), capture.begin(), capture.end()) + 4) = 3;
    const Bytes cut(second.begin(), second.begin() + 20);
    Bytes padded = first;
    padded.insert(padded.end(), 3, 0);
    for (const Bytes& lost : {bad_frame, cut}) {
        decoder_.Reset();
        std::vector<std::pair<Status, double>> shown;
        std::vector<Bytes> pictures;
        for (const auto& [sample, time] : {std::pair<const Bytes*, double>{&padded, 0.0},
                                           {&second, 0.02},
                                           {&first, 0.04},
                                           {&lost, 0.06},
                                           {&first, 0.08},
                                           {&second, 0.10}}) {
            MediaData in(*sample);
            in.SetTimeStamps(time);
            const Status status = decoder_.ProcessFrame(&in, &picture_);
            if (status == Status::kNeedMoreInput) continue;
            shown.emplace_back(status, picture_.StartTime());
            Bytes plane;
            for (int y = 0; y < picture_.Height(); ++y)
                std::ranges::copy(picture_.GetPlane(0).samples(y), std::back_inserter(plane));
            pictures.push_back(std::move(plane));
        }
        EXPECT_EQ(shown, (std::vector<std::pair<Status, double>>{
                             {Status::kOk, 0.0}, {Status::kDamaged, 0.04}, {Status::kOk, 0.08}}));
        ASSERT_EQ(pictures.size(), 3u);
        EXPECT_TRUE(pictures[1] == pictures[0] && pictures[2] == pictures[0]);
    }
}

/// The statuses and the first planes of all pictures that a decoder gives, until it has nothing more.
std::vector<std::pair<Status, Bytes>> decode_all(const std::vector<Bytes>& samples, int threads, int height) {
    MJPEGVideoDecoder decoder;
    VideoDecoderParams params;
    params.info.height = height;
    params.thread_count = threads;
    EXPECT_EQ(decoder.Init(&params), Status::kOk);
    std::vector<std::pair<Status, Bytes>> results;
    const auto take = [&](MediaData* in) {
        VideoData picture;
        const Status status = decoder.ProcessFrame(in, &picture);
        if (status == Status::kNeedMoreInput) return false;
        Bytes plane;
        for (int y = 0; picture.PlaneCount() > 0 && y < picture.Height(); ++y)
            std::ranges::copy(picture.GetPlane(0).samples(y), std::back_inserter(plane));
        results.emplace_back(status, std::move(plane));
        return true;
    };
    for (const Bytes& sample : samples) {
        MediaData in(sample);
        take(&in);
    }
    while (take(nullptr)) continue;
    return results;
}

TEST_F(Mjpeg, GivesTheSamePicturesInTheSameOrderOnAnyNumberOfThreads) {
    const auto quality = [](int percent) {
        return [percent](auto& writer) { jpeg_set_quality(&writer, percent, TRUE); };
    };
    const Bytes first = compress(2, 2, quality(90), JCS_RGB, kFieldHeight),
                second = compress(2, 2, {}, JCS_RGB, kFieldHeight);
    Bytes pair = first;
    pair.insert(pair.end(), second.begin(), second.end());
    const Bytes image = compress(2, 2);
    std::vector<Bytes> samples;
    for (int percent = 30; percent <= 90; percent += 15) samples.push_back(compress(2, 2, quality(percent)));
    for (const Bytes& sample : {compress(2, 1, progressive), compress(1, 2, one_scan_each), pair, first, second,
                                compress(1, 1, {}, JCS_CMYK), Bytes(image.begin(), image.end() - 100), compress(2, 1)})
        samples.push_back(sample);
    for (const Bytes& copy : damaged_copies(image, 12)) samples.push_back(copy);
    for (int percent = 35; percent <= 95; percent += 15) samples.push_back(compress(2, 2, quality(percent)));

    const auto in_turn = decode_all(samples, 1, 2 * kFieldHeight);
    EXPECT_GE(in_turn.size(), 18u);
    EXPECT_TRUE(decode_all(samples, 4, 2 * kFieldHeight) == in_turn);
}

// Damage to a frame header can make an image read as a process not decoded here: its marker as SOF5, differential,
// or its sample precision as 12 bits (ISO/IEC 10918-1 B.1.1.3, B.2.2). Amid pictures, it is lost and the picture
// before it shown again; where the images that follow read so too, beyond what damage explains, or where the stream
// begins so, the stream is refused.
TEST_F(Mjpeg, AnImageThatDamageMarksWithAProcessNotDecodedHereIsLostAmidPictures) {
    const Bytes image = compress(2, 2),
                other = compress(2, 2, [](auto&writer) { jpeg_set_quality(&writer, 20, TRUE); });
    const auto planes = [](const std::vector<std::pair<Status, Bytes>>& results) {
        std::vector<Bytes> planes;
        for (const auto& [status, plane] : results) planes.push_back(plane);
        return planes;
    };
    const Bytes first = planes(decode_all({image}, 1, kFieldHeight)).at(0);
    const Bytes last = planes(decode_all({other}, 1, kFieldHeight)).at(0);
    struct Case {
        const char* name;
        int offset;  ///< From the frame header's marker
        uint8_t value;
    };
    for (const auto& [name, offset, value] : {Case{"differential", 1, 0xC5}, Case{"12-bit samples", 4, 12}}) {
        const Bytes capture = {0xFF, 0xC0};
        Bytes spoilt = other;
        *(std::search(spoilt.begin(), spoilt.end(), capture.begin(), capture.end()) + offset) = value;
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << name << ", " << threads << " threads");
            const auto results = decode_all({image, spoilt, other}, threads, kFieldHeight);
            ASSERT_EQ(results.size(), 3u);
            EXPECT_EQ(results[0].first, Status::kOk);
            EXPECT_EQ(results[1].first, Status::kDamaged);
            EXPECT_EQ(results[2].first, Status::kOk);
            EXPECT_TRUE(planes(results) == (std::vector<Bytes>{first, first, last}));

            EXPECT_EQ(decode_all({spoilt, image}, threads, kFieldHeight).at(0).first, Status::kFailed);
            std::vector<Bytes> run(10, spoilt);
            run.front() = image;
            const auto refused = decode_all(run, threads, kFieldHeight);
            EXPECT_EQ(refused.at(8).first, Status::kDamaged);
            EXPECT_EQ(refused.at(9).first, Status::kFailed);
        }
    }
}

// The components of a scan follow the order of the frame header (ISO/IEC 10918-1 B.2.3): in a scan of them all, a
// selector that damage made name no component, or one that another selector names, is that of its place, where the
// image was refused. The components' identifiers are 1, 2 and 3.
TEST_F(Mjpeg, AScanSelectorThatDamageChangedIsThatOfItsPlace) {
    const Bytes image = compress(2, 2);
    const Bytes sound = decode_all({image}, 1, kFieldHeight).at(0).second;
    const Bytes scan = {0xFF, 0xDA};
    const size_t selectors = static_cast<size_t>(std::ranges::search(image, scan).begin() - image.begin()) + 5;
    ASSERT_EQ(image[selectors - 1], 3);  // Ns
    for (const auto& [place, value] : {std::pair{0, 9}, {0, 3}, {1, 1}}) {
        SCOPED_TRACE(testing::Message() << "selector " << place << " naming " << value);
        Bytes damaged = image;
        damaged[selectors + 2 * place] = static_cast<uint8_t>(value);
        const auto results = decode_all({damaged}, 1, kFieldHeight);
        EXPECT_TRUE(results.size() == 1 && results[0].first == Status::kOk && results[0].second == sound);
    }
}

// A flipped bit of the marker of the tables' segments can make it that of a frame header of a process not decoded
// here, 0xC4 0xC5 and 0xDB 0xCB, of a second baseline one, 0xC4 0xC0, or of a segment that holds nothing read here,
// 0xC4 0xCC and 0xDB 0xDF. A frame header is 8 + 3 x Nf bytes long (ISO/IEC 10918-1 B.2.2), and a segment whose length
// fits that of its tables exactly instead (B.2.4.1, B.2.4.2) is read as them: the first image of a stream, which has
// no tables before it, had been refused or lost, where the judge shows it, and now decodes as the clean one.
TEST_F(Mjpeg, ATableSegmentWhoseMarkerDamageChangedIsReadByItsLength) {
    const Bytes image = ffmpeg("-f lavfi -i testsrc=s=64x48 -frames:v 1 -c:v mjpeg -q:v 3 -f mjpeg -");
    const auto clean = decode_all({image}, 1, 48);
    ASSERT_TRUE(clean.size() == 1 && clean[0].first == Status::kOk);
    for (const auto& [marker, damaged] :
         {std::pair<uint8_t, uint8_t>{0xC4, 0xC5}, {0xC4, 0xC0}, {0xC4, 0xCC}, {0xDB, 0xCB}, {0xDB, 0xDF}}) {
        SCOPED_TRACE(testing::Message() << std::hex << int{marker} << " made " << int{damaged});
        const Bytes segment = {0xFF, marker};
        Bytes spoilt = image;
        *(std::ranges::search(spoilt, segment).begin() + 1) = damaged;
        EXPECT_TRUE(decode_all({spoilt}, 1, 48) == clean);
    }
}

// A frame header is 8 + 3 x Nf bytes long and a scan header 6 + 2 x Ns (ISO/IEC 10918-1 B.2.2, B.2.3), and the tables
// size themselves (B.2.4.1, B.2.4.2): a segment whose length field damage changed is read by its own fields, where a
// marker follows the frame header or the tables there, and the scan header ends there with a sequential scan's
// spectral selection. The first image had been lost, where the judge shows it, and now decodes as the clean one.
TEST_F(Mjpeg, ASegmentWhoseLengthDamageChangedIsReadByItsOwnFields) {
    const Bytes image = ffmpeg("-f lavfi -i testsrc=s=64x48 -frames:v 1 -c:v mjpeg -q:v 3 -f mjpeg -");
    const auto clean = decode_all({image}, 1, 48);
    ASSERT_TRUE(clean.size() == 1 && clean[0].first == Status::kOk);
    // The offset from the marker: 2 for the length's high byte, 3 for its low one.
    for (const auto& [marker, offset, bit] : {std::tuple<uint8_t, int, uint8_t>{0xC0, 3, 0x01},
                                              {0xC0, 3, 0x40},
                                              {0xC0, 2, 0x01},
                                              {0xDA, 3, 0x02},
                                              {0xDA, 2, 0x80},
                                              {0xDB, 3, 0x08},
                                              {0xC4, 3, 0x01},
                                              {0xC4, 2, 0x04}}) {
        SCOPED_TRACE(testing::Message() << std::hex << int{marker} << " byte " << offset << " bit " << int{bit});
        const Bytes segment = {0xFF, marker};
        Bytes spoilt = image;
        *(std::ranges::search(spoilt, segment).begin() + offset) ^= bit;
        EXPECT_TRUE(decode_all({spoilt}, 1, 48) == clean);
    }
}

TEST_F(Mjpeg, ReportsAndSurvivesDamage) {
    for (const Bytes& image : {compress(2, 2), compress(2, 1, progressive), compress(1, 2, one_scan_each)}) {
        EXPECT_EQ(decode({image.begin(), image.end() - 100}), Status::kDamaged);
        for (const Bytes& copy : damaged_copies(image, 300)) decode(copy);
        EXPECT_EQ(decode(image), Status::kOk);
    }
    for (const Bytes& copy : damaged_copies(lossless_image(8, 4, 0, {1, 2, 3, 4, 5, 6}), 300)) decode(copy);
}

}  // namespace
}  // namespace kvx::jpeg
