#include <gtest/gtest.h>

#include "jobs/support/job.h"
#include "support/allocation_limit.h"

namespace jobs {
namespace {

constexpr int kPlenty = 2000;

TEST(OutOfMemory, AJobFailsCleanlyAtEveryAllocation) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=8000:d=0.05 -metadata title=A " + dir / "in.wav");
    ASSERT_EQ(run(file_socket(dir / "in.wav"), file_socket(dir / "whole.wav", {pcm(16000, 2)})), kSuccess);

    int limit = 0;
    for (bool succeeded = false; !succeeded && limit < kPlenty; ++limit) {
        const std::string output = dir / (std::to_string(limit) + ".wav");
        Job job(file_socket(dir / "in.wav"), file_socket(output, {pcm(16000, 2)}));
        allocations_left = limit;
        succeeded = job->open() && job->run();
        job->close();
        allocations_left = -1;

        ASSERT_EQ(job.outcome(), succeeded ? kSuccess : codec_error(CodecError::OutOfMemory)) << limit;
        if (succeeded) {
            EXPECT_EQ(read_file(output), read_file(dir / "whole.wav"));
        }
    }
    EXPECT_TRUE(limit > 1 && limit < kPlenty) << limit;
}

TEST(OutOfMemory, FactoriesAnswerNull) {
    bool made_all = false;
    for (int limit = 0; !made_all && limit < kPlenty; ++limit) {
        allocations_left = limit;
        made_all = adopt(crv_create_transcoder()) && adopt(crv_create_media_info()) &&
                   adopt(crv_create_media_socket_from_preset(Preset::DvdPal_4x3Mp2));
        allocations_left = -1;
        EXPECT_TRUE(limit > 0 || !made_all);
    }
    EXPECT_TRUE(made_all);
}

}  // namespace
}  // namespace jobs
