#include <gtest/gtest.h>

#include "jobs/support/job.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

TEST(Vc1Job, EncodesAtTheInputsRateAndDecodesAgain) {
    const TempDir folder;
    const Clip clip = moving_clip(64, 48, 13);
    const std::string coded = folder / "coded.vc1", decoded = folder / "decoded.yuv";
    ASSERT_TRUE(transcode("--input-video raw,size=64x48,rate=50 --output-type vc1 --video vc1 " +
                          folder.write("clip.yuv", clip.bytes) + " " + coded)
                    .silent_success());
    // The judge states the rate of a VC-1 stream in fields.
    EXPECT_EQ(ffprobe("-f vc1 -show_entries stream=r_frame_rate -of csv=p=0 " + coded), "100/1");
    ASSERT_TRUE(transcode("--input-type vc1 --video raw " + coded + " " + decoded).silent_success());
    EXPECT_GT(psnr(clip.bytes, read_file(decoded)), 35);
}

/// A stream of start codes has neither times nor an index, so a seek decodes from its start and drops the pictures
/// before the seek time: those after it are the same as decoded from the start.
TEST(Vc1Job, ASeekDecodesFromTheStartAndKeepsThePicturesFromTheSeekTime) {
    const TempDir folder;
    const Clip clip = moving_clip(64, 48, 30);
    const std::string coded = folder / "coded.vc1", whole = folder / "whole.yuv", part = folder / "part.yuv";
    ASSERT_TRUE(transcode("--input-video raw,size=64x48,rate=10 --output-type vc1 --video vc1 " +
                          folder.write("clip.yuv", clip.bytes) + " " + coded)
                    .silent_success());
    ASSERT_TRUE(transcode("--input-type vc1 --video raw " + coded + " " + whole).silent_success());
    ASSERT_TRUE(transcode("--seek 1.2 --input-type vc1 --video raw " + coded + " " + part).silent_success());
    const Bytes pictures = read_file(whole);
    const size_t picture_size = 64 * 48 * 3 / 2;
    ASSERT_EQ(pictures.size(), 30 * picture_size);
    EXPECT_EQ(read_file(part), Bytes(pictures.begin() + 12 * picture_size, pictures.end()));
}

/// The default encoder at 2 Mbit/s on the first 100 pictures of the corpus' CIF clip, enough for the rate control to
/// settle; and at 1 Mbit/s, which the host's default of about 2 doesn't give. At 25 pictures a second they have fewer
/// bits each than at the 15 that the clip states.
TEST(Vc1Job, KeepsToTheBitRateOnARealClip) {
    const auto path = corpus_file("clips/foreman-cif.h264");
    if (!path) GTEST_SKIP() << "needs the corpus";
    constexpr int kPictures = 100, kRate = 25;
    const TempDir folder;
    const Bytes source = ffmpeg("-i " + *path + " -frames:v " + std::to_string(kPictures) + " -f rawvideo -");
    const std::string raw = folder.write("clip.yuv", source);
    for (const int wanted : {2'000'000, 1'000'000}) {
        SCOPED_TRACE(wanted);
        const std::string coded = folder / ("coded-" + std::to_string(wanted) + ".vc1");
        ASSERT_TRUE(transcode("--input-video raw,size=352x288,rate=" + std::to_string(kRate) +
                              " --output-type vc1 --video vc1,bitrate=" + std::to_string(wanted) + " " + raw + " " +
                              coded)
                        .silent_success());
        const double bit_rate = 8.0 * static_cast<double>(read_file(coded).size()) * kRate / kPictures;
        EXPECT_NEAR(bit_rate, wanted, 0.2 * wanted);
        EXPECT_GE(psnr(source, ffmpeg_decode_video(coded, "-f vc1")), 35);
    }
}

}  // namespace
}  // namespace jobs
