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

}  // namespace
}  // namespace jobs
