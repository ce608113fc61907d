/*
 * Checks how the encoder's settings turn a request for size, rate and aspect into header values,
 * and how quantiser matrices and scales are chosen. Most tests fill in parameters with params_for,
 * build SequenceSettings from them and read the headers back; sizes that no header can hold go to
 * the static check instead. Nothing is encoded.
 */
#include <gtest/gtest.h>

#include "media/mpeg2/encoder/rate_control.h"
#include "support/files.h"

namespace kvx::mpeg2 {
namespace {

// A bit_rate of 0 asks for no particular rate, and the settings then choose one.
MPEG2EncoderParams params_for(int width, int height, double frame_rate, int bit_rate, bool mpeg1 = false) {
    MPEG2EncoderParams params;
    params.info.width = width;
    params.info.height = height;
    params.info.frame_rate = frame_rate;
    params.info.bit_rate = bit_rate;
    if (mpeg1) params.info.stream_type = VideoStreamType::kMpeg1;
    return params;
}

// The buffer is also no larger than 65534 / 90000 s of the rate fill, the longest vbv_delay: at the least rate of a
// picture's size that is 11 units, where the level allows 112.
TEST(Mpeg2Settings, RateAndBufferStayWithinTheLevel) {
    // bit_rate_value counts 400 bit/s, rounded up: 14,000,001 gives 35001. vbv_buffer_size_value
    // counts 16384 bits: the request for 100 bit/s is raised to 623 * 400 = 249,200, which fills
    // about 181,456 bits in 65534 / 90000 s, or 11 whole units.
    struct Case {
        int width, height;
        double frame_rate;
        int bit_rate, level, bit_rate_value, vbv_buffer_size_value;
    };
    for (const Case& c :
         {Case{720, 576, 25, 5'000'000, 8, 12500, 112}, Case{720, 576, 25, 0, 8, 37500, 112},
          Case{720, 576, 25, 14'000'001, 8, 35001, 112}, Case{720, 576, 25, 100, 8, 623, 11},
          Case{720, 576, 50, 5'000'000, 6, 12500, 112}, Case{1920, 1080, 25, 20'000'000, 4, 50000, 390}}) {
        const Sequence headers = SequenceSettings(params_for(c.width, c.height, c.frame_rate, c.bit_rate)).headers();
        EXPECT_EQ(headers.extension->level(), c.level) << c.bit_rate;
        EXPECT_EQ(headers.header.bit_rate_value, c.bit_rate_value);
        EXPECT_EQ(headers.header.vbv_buffer_size_value, c.vbv_buffer_size_value) << c.bit_rate;
    }
    // The flag allows at most 9900 macroblocks a second: 352x288 has 22 * 18 = 396, which makes
    // 9900 at 25 frames but 11880 at 30.
    EXPECT_TRUE(
        SequenceSettings(params_for(352, 288, 25, 1'150'000, true)).headers().header.constrained_parameters_flag);
    EXPECT_FALSE(
        SequenceSettings(params_for(352, 288, 30, 1'150'000, true)).headers().header.constrained_parameters_flag);
}

TEST(Mpeg2Settings, ChoosesFrameRateAndAspectCodes) {
    EXPECT_EQ(SequenceSettings(params_for(64, 64, 29.97, 0)).headers().header.frame_rate_code, 4);
    // 12.5 is not in the table of rates; MPEG-2 reaches it with the extension's factor, such as 25
    // * 1/2.
    EXPECT_EQ(SequenceSettings(params_for(64, 64, 12.5, 0)).headers().frame_rate(), 12.5);
    EXPECT_EQ(SequenceSettings(params_for(64, 64, 12.5, 0, true)).headers().frame_rate(), 25);
    // MPEG-1 has no factor: a rate a thousandth from one of its own takes that one, and any other 25.
    for (const auto& [rate, code] :
         {std::pair(23.98, 1), std::pair(29.976, 4), std::pair(59.95, 7), std::pair(23.9, 3), std::pair(60.1, 3)})
        EXPECT_EQ(SequenceSettings(params_for(64, 64, rate, 0, true)).headers().header.frame_rate_code, code) << rate;
    // A rate of 0 counts as not given and becomes 30.
    EXPECT_EQ(SequenceSettings(params_for(64, 64, 0, 0)).headers().frame_rate(), 30);

    // MPEG-2 codes the shape of the display, MPEG-1 that of a sample. At 720x576, 5:4 means square
    // samples, code 1; 32:18 reduces to 16:9, code 3; 15:11 has no code and takes that of 4:3. In
    // MPEG-1, 4:3 gives 3/4 * 720/576 = 0.9375, code 8.
    for (const auto& [x, y, mpeg1, code] :
         {std::tuple(0, 0, false, 1), std::tuple(5, 4, false, 1), std::tuple(32, 18, false, 3),
          std::tuple(15, 11, false, 2), std::tuple(4, 3, true, 8), std::tuple(0, 0, true, 1)}) {
        MPEG2EncoderParams params = params_for(720, 576, 25, 0, mpeg1);
        params.info.aspect_width = x;
        params.info.aspect_height = y;
        EXPECT_EQ(SequenceSettings(params).headers().header.aspect_ratio_information, code) << x << ':' << y;
    }
}

TEST(Mpeg2Settings, RefusesSizesThatTheHeadersCannotCarry) {
    // The width 4096 leaves the lower 12 bits zero, which is forbidden, and 16400 needs more than
    // 14 bits. MPEG-1 has only 12 bits, too few for 4112, and a height of 2816 makes 176 rows
    // where slice start codes end at 175.
    for (const auto& [width, height, mpeg1] :
         {std::tuple(0, 16, false), std::tuple(4096, 16, false), std::tuple(16400, 16, false),
          std::tuple(4112, 16, true), std::tuple(16, 2816, true)})
        EXPECT_EQ(SequenceSettings::check(params_for(width, height, 25, 0, mpeg1)).status, Status::kOutOfRange)
            << width;
}

TEST(Mpeg2Settings, ReadsMatrixFiles) {
    const support::TempDir dir;
    // Each call writes to the same name, so a matrix has to be read before the next one is
    // written.
    const auto file = [&](const std::string& text) {
        return dir.write("matrix", support::Bytes(text.begin(), text.end()));
    };
    MPEG2EncoderParams params;
    // "-" leaves the intra matrix as it is. The last number read fills the rest, so 20 stands from
    // entry 2 to entry 63.
    ASSERT_EQ(params.ReadQuantMatrices("-", file("16 17\n20").c_str()), Status::kOk);
    EXPECT_TRUE(!params.customIntraMatrix && params.customNonIntraMatrix);
    EXPECT_EQ(params.nonIntraMatrix[1], 17);
    EXPECT_EQ(params.nonIntraMatrix[63], 20);
    // 256 does not fit the eight bits of a weight.
    EXPECT_EQ(params.ReadQuantMatrices(file("8 256").c_str(), nullptr), Status::kFailed);
    EXPECT_EQ(params.ReadQuantMatrices((dir / "none").c_str(), nullptr), Status::kOpenFailed);
}

TEST(Mpeg2Quantiser, FindsTheScaleForARequest) {
    // With true the scales are even, with false they go by 1 up to 8 and then in wider steps. A
    // request midway takes the upper one: 5 between 4 and 6 gives 6, 100 between 96 and 104 gives
    // 104.
    EXPECT_EQ(Quantiser::near(5, false).scale(), 5);
    EXPECT_EQ(Quantiser::near(5, true).scale(), 6);
    EXPECT_EQ(Quantiser::near(100, false).scale(), 104);
    // 30 lies midway between 28 and 32; the move to 29 has to end at the nearer 28.
    EXPECT_EQ(Quantiser::near(30, false).moved_to(29, false).scale(), 28);
}

}  // namespace
}  // namespace kvx::mpeg2
