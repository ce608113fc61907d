// What an encoder can't carry is refused when the job opens, with the value that was asked for, rather than run for
// ever or take all memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "jobs/support/job.h"
#include "support/signals.h"

namespace jobs {
namespace {

class EncoderLimits : public testing::Test {
protected:
    const TempDir dir_;
    const std::string input_ = dir_.write("in.yuv", moving_clip(64, 48, 4).bytes);
};

TEST_F(EncoderLimits, FrameRatesAndSizesThatNoStreamCarriesAreRefusedAtOpen) {
    const struct {
        const char* pin;
        const char* output;
        const char* hint;
    } cases[] = {
        {"h264,rate=1000000000", "out.mp4", "A frame rate of 1000000000 is beyond the 1000000 pictures a second"},
        {"h264,rate=1000001", "out.mp4", "A frame rate of 1000001 is beyond the 1000000 pictures a second"},
        {"h264,rate=999999.5", "out.mp4", "64x48 at 999999.5 frames a second: macroblocks a second beyond"},
        {"mpeg1,rate=100", "out.ts", "A frame rate of 100 is beyond the 60 pictures a second"},
        {"mpeg2,rate=1000", "out.ts", "A frame rate of 1000 is beyond the 240 pictures a second"},
        {"mpeg4,rate=100000", "out.mp4", "A frame rate of 100000 is beyond the 65535 pictures a second"},
        {"vp8,rate=1001", "out.webm", "A frame rate of 1001 is beyond the 1000 pictures a second"},
        {"vp8,size=8192x8192", "out.webm", "8192x8192 has 262144 macroblocks, beyond the 139264"},
        {"mpeg2,size=8200x8200", "out.ts", "8200x8200 is beyond the 67108864 pixels that mpeg2video-enc takes."},
        {"h264,rate=100000", "out.ts",
         "A frame rate of 100000 is beyond the 90000 pictures a second that the time stamps of program and transport "
         "streams carry."},
        // Refused by the encoder itself.
        {"mpeg2,size=4096x2176", "out.ts", "mpeg2video-enc refuses 4096x2176 at 25 frames a second"},
    };
    for (const auto& [pin, output, hint] : cases) {
        const CommandResult result = transcode("--force --input-video raw,size=64x48,rate=25 --video " +
                                               std::string(pin) + " " + input_ + " " + dir_ / output);
        EXPECT_NE(result.exit_status, 0) << pin;
        EXPECT_NE(result.messages.find("Invalid parameter"), std::string::npos) << result.messages;
        EXPECT_NE(result.messages.find(hint), std::string::npos) << result.messages;
    }
    EXPECT_TRUE(transcode("--force --input-video raw,size=64x48,rate=25 --video mpeg2,rate=240 " + input_ + " " +
                          dir_ / "out.ts")
                    .silent_success());
}

// An encoder that checks its own settings says which one it refuses, beside the values that the job asked for. The
// job's values decide its settings, so the code is that of a parameter.
TEST_F(EncoderLimits, AnEncoderThatRefusesItsSettingsSaysWhich) {
    const struct {
        const char* video;
        const char* hint;
    } cases[] = {
        {"mpeg4,size=63x47", "mpeg4visual-enc refuses 63x47 at 25 frames a second: Width must be even."},
        {"mpeg4,size=8200x64", ": Width must be between 1 and 8191."},
        {"mpeg4,bitrate=10", ": BitRate must not be below the frame rate."},
        {"h263,size=63x47",
         "h263-enc refuses 63x47 at 25 frames a second: Picture must be between 16x16 and "
         "2048x1152, with sides that are multiples of 4."},
        {"h263,size=68x50", ": Picture must be between 16x16 and 2048x1152, with sides that are multiples of 4."},
        {"h263,size=2064x1152", ": Picture must be between 16x16 and 2048x1152, with sides that are multiples of 4."},
        // Smaller than the reach of the motion search, a setting that the job doesn't give.
        {"h263,size=2x2",
         "h263-enc refuses 2x2 at 25 frames a second: Picture must be between "
         "16x16 and 2048x1152, with sides that are multiples of 4."},
        {"h263,size=12x12", ": Picture must be between 16x16 and 2048x1152, with sides that are multiples of 4."},
        {"h263,bitrate=10", "and 10 bits a second: BitRate must give each picture at least 1 bit."},
        {"vc1,size=63x47", ": Width and height must be even and between 2 and 8192."},
        {"vc1,size=8200x64", ": Width and height must be even and between 2 and 8192."},
        {"vc1,bitrate=100",
         "vc1-enc refuses 64x48 at 25 frames a second and 100 bits a second: BitRate must give each picture at least "
         "8 bits."},
        {"h261,size=64x48",
         "h261-enc refuses 64x48 at 25 frames a second: Picture must be CIF (352x288) or QCIF "
         "(176x144)."},
        {"mpeg2,size=4096x2176",
         "mpeg2video-enc refuses 4096x2176 at 25 frames a second: Width must not be a multiple of "
         "4096, which leaves horizontal_size_value 0."},
        {"mpeg2,size=64x4096", ": Height must not be a multiple of 4096, which leaves "},
        {"mpeg2,size=16400x16", ": Width must be between 1 and 16383."},
        {"mpeg1,size=4112x16", ": Width must be between 1 and 4095."},
        {"mpeg1,size=64x2816", ": Height must be between 1 and 2800."},
    };
    for (const auto& [video, hint] : cases) {
        const std::string type = std::string(video).substr(0, std::string(video).find(','));
        const CommandResult result = transcode("--force --input-video raw,size=64x48,rate=25 --output-type " + type +
                                               " --video " + video + " " + input_ + " " + dir_ / ("out." + type));
        EXPECT_NE(result.exit_status, 0) << video;
        EXPECT_NE(result.messages.find("Invalid parameter ("), std::string::npos) << result.messages;
        EXPECT_NE(result.messages.find(hint), std::string::npos) << result.messages;
    }
}

TEST_F(EncoderLimits, Vp8AtItsLargestPictureStaysUnder2Gigabytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory would count";
#endif
    const std::string picture = dir_.write("large.yuv", Bytes(size_t{8192} * 4352 * 3 / 2, 0x80));
    ASSERT_TRUE(
        transcode("--force --input-video raw,size=8192x4352,rate=25 --video vp8 " + picture + " " + dir_ / "large.webm")
            .silent_success());
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 2 << 20);  // In kilobytes.
}

}  // namespace
}  // namespace jobs
