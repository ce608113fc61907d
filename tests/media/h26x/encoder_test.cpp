#include "media/h26x/h261/decoding/h261_video_decoder.h"
#include "media/h26x/h261/encoding/h261_video_encoder.h"
#include "media/h26x/h263/decoding/h263_video_decoder.h"
#include "media/h26x/h263/encoding/h263_video_encoder.h"
#include "media/h26x/macroblock/macroblock_codes.h"
#include "support/video_codecs.h"

namespace {

using namespace kvx;
using namespace support;

Clip busy_clip(int width, int height, int frame_count) {
    return {width, height, judge_encode(width, height, "-f rawvideo", frame_count)};
}

template <typename Encoder>
EncodedVideo encode(const Clip& clip, VideoEncoderParams& params, double frame_rate = 29.97) {
    params.info.width = clip.width;
    params.info.height = clip.height;
    params.info.frame_rate = frame_rate;
    Encoder encoder;
    EXPECT_EQ(encoder.Init(&params), Status::kOk);
    return encode_all(encoder, clip);
}

void expect_sound(const Clip& source, const EncodedVideo& encoded, const std::string& format, bool is_judged = true) {
    EXPECT_GT(worst_frame_psnr(source.bytes, encoded.reconstruction.bytes, source.frame_size()),
              source.width < 176 ? 31 : 33);
    const auto decoded =
        decode_stream(format == "h261" ? create_h261_video_decoder() : create_h263_video_decoder(), encoded.stream);
    EXPECT_EQ(decoded.damaged_count, 0);
    EXPECT_TRUE(decoded.clip.bytes == encoded.reconstruction.bytes);
    if (is_judged) expect_same_pictures(encoded.reconstruction, judge_decode(encoded.stream, format));
}

TEST(H261Encoder, DecodersSeeItsReconstruction) {
    for (const auto& [width, height, quant, search] : {std::tuple(176, 144, 2, 0), {352, 288, 7, 1}}) {
        const Clip clip = busy_clip(width, height, 14);
        H261EncoderParams params;
        params.quantIFrame = params.quantPFrame = quant;
        params.searchMethod = search;
        expect_sound(clip, encode<H261VideoEncoder>(clip, params), "h261");
    }
}

TEST(H263Encoder, DecodersSeeItsReconstructionAtEverySizeAndRate) {
    for (const auto& [width, height, rate] :
         {std::tuple(176, 144, 29.97), {352, 288, 25}, {200, 152, 25}, {1280, 720, 29.97}, {64, 48, 2.5}}) {
        SCOPED_TRACE(width);
        const Clip clip = busy_clip(width, height, width > 352 ? 3 : 14);
        VideoEncoderParams params;
        const EncodedVideo encoded = encode<H263VideoEncoder>(clip, params, rate);
        expect_sound(clip, encoded, "h263");
        EXPECT_NEAR(decode_stream(create_h263_video_decoder(), encoded.stream).times.at(2), 2 / rate, 1e-4);
        const TempDir folder;
        EXPECT_EQ(
            ffprobe("-show_entries stream=sample_aspect_ratio -of csv=p=0 " + folder.write("a.h263", encoded.stream)),
            width % 176 == 0 ? "12:11" : "1:1");
    }
}

TEST(H263Encoder, DecodersSeeItsReconstructionWithEveryOption) {
    using Params = H263EncoderParams;
    const std::vector<std::pair<int Params::*, int>> kOptions[] = {
        {{&Params::GOBHeaders, 1}, {&Params::SearchMethod, 0}, {&Params::PelAccuracy, 1}},
        {{&Params::GOBHeaders, 2}, {&Params::UMVMode, 1}},
        {{&Params::UMVMode, 2}, {&Params::PARWidth, 7}},
        {{&Params::UMVMode, 3}, {&Params::AdvancedIntraCoding, 1}, {&Params::GOBHeaders, 2}},
        {{&Params::ModifiedQuantization, 1}, {&Params::quantIPic, 1}, {&Params::quantPPic, 9}},
        {{&Params::AdvancedPrediction, 1}, {&Params::UMVMode, 1}},
    };
    const Clip clip = busy_clip(176, 144, 14);
    for (const auto& option : kOptions) {
        SCOPED_TRACE(&option - kOptions);
        Params params;
        for (const auto& [field, value] : option) params.*field = value;
        // The judge misreads the vectors to the right in overlapped prediction.
        expect_sound(clip, encode<H263VideoEncoder>(clip, params), "h263", !params.AdvancedPrediction);
    }
}

TEST(H26xEncoders, EveryInputGivesOnePicture) {
    for (const int count : {1, 2, 7, 50}) {
        const Clip clip = busy_clip(176, 144, count);
        VideoEncoderParams params;
        expect_sound(clip, encode<H261VideoEncoder>(clip, params), "h261");
        expect_sound(clip, encode<H263VideoEncoder>(clip, params), "h263");
    }
}

// Where the rate has no room for a picture, it repeats the one before, for a few bits, and keeps its place.
TEST(H26xEncoders, MeetTheRateAndRepeatPicturesWhenTheyMust) {
    const Clip clip = busy_clip(176, 144, 600);
    for (const int bit_rate : {200000, 12000}) {
        VideoEncoderParams params;
        params.info.bit_rate = bit_rate;
        for (const auto& [encoded, format] : {std::pair{encode<H261VideoEncoder>(clip, params), "h261"},
                                              {encode<H263VideoEncoder>(clip, params), "h263"}}) {
            EXPECT_NEAR(encoded.stream.size() * 8 / 20.0, bit_rate, bit_rate / 10);
            EXPECT_EQ(encoded.types.size(), 600u);
            expect_same_pictures(encoded.reconstruction, judge_decode(encoded.stream, format));
        }
    }
    // Repeated pictures between group headers and under overlapped prediction, which the judge misreads.
    H263EncoderParams options;
    options.info.bit_rate = 12000;
    options.AdvancedPrediction = options.GOBHeaders = 1;
    const EncodedVideo encoded = encode<H263VideoEncoder>(clip, options);
    EXPECT_EQ(encoded.types.size(), 600u);
    const auto decoded = decode_stream(create_h263_video_decoder(), encoded.stream);
    EXPECT_EQ(decoded.damaged_count, 0);
    EXPECT_TRUE(decoded.clip.bytes == encoded.reconstruction.bytes);
}

TEST(H26xEncoders, RefuseWhatTheyCannotCode) {
    const VideoStreamRecord kRefused[] = {
        {.width = 2052, .height = 288, .color_format = ColorFormat::kYuv420, .frame_rate = 25},
        {.width = 322, .height = 240, .color_format = ColorFormat::kYuv420, .frame_rate = 25},
        {.width = 352, .height = 288, .color_format = ColorFormat::kYuv422, .frame_rate = 25},
        {.width = 352, .height = 288, .color_format = ColorFormat::kYuv420, .frame_rate = 0},
        {.width = 352, .height = 288, .color_format = ColorFormat::kYuv420, .bit_rate = 20, .frame_rate = 25},
    };
    for (const VideoStreamRecord& info : kRefused) {
        VideoEncoderParams params;
        params.info = info;
        EXPECT_EQ(H261VideoEncoder().Init(&params), Status::kOutOfRange);
        EXPECT_EQ(H263VideoEncoder().Init(&params), Status::kOutOfRange);
    }
}

TEST(H26xEncoders, ReadTheirParameterFiles) {
    const TempDir folder;
    const std::string text = "title\n\n176 width\n144\n\n25\n2\n5\n6\n1\n12\n3\n";
    const std::string path = folder.write("settings", Bytes(text.begin(), text.end()));
    H261EncoderParams h261;
    ASSERT_EQ(h261.ReadParamFile(path.c_str()), Status::kOk);
    EXPECT_EQ(std::tuple(h261.info.width, h261.IFramedist, h261.calcPSNR, h261.frameRateDivisor),
              std::tuple(176, 5, 3, 1));
    H263EncoderParams h263;
    ASSERT_EQ(h263.ReadParamFile(path.c_str()), Status::kOk);
    EXPECT_EQ(std::tuple(h263.info.frame_rate, h263.IPicdist, h263.UMVMode, h263.GOBHeaders),
              std::tuple(12.5, 12, 3, 0));
}

// A search counts the bits of every vector that it measures, by table inside twice a vector's range and by rule beyond.
TEST(H26xEncoders, CountTheBitsOfAVectorAsTheyWriteThem) {
    for (int f_code = 1; f_code <= 7; ++f_code) {
        const int beyond = 96 << f_code;
        for (int x = -beyond; x <= beyond; ++x) {
            for (const int y : {0, -1, 1 - beyond, x}) {
                BitWriter bits;
                h26x::write_mvd({x, y}, f_code, bits);
                ASSERT_EQ(h26x::mvd_bits({x, y}, f_code), static_cast<int>(bits.position())) << f_code << ' ' << x;
            }
        }
    }
}

}  // namespace
