// The bytes of a job do not depend on what else the process does.
#include <gtest/gtest.h>

#include <future>

#include "jobs/support/job.h"

namespace jobs {
namespace {

/// With resizing, resampling, and both kinds of decoder and encoder.
class Determinism : public testing::Test {
protected:
    Determinism() {
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.4 -f lavfi -i anoisesrc=r=44100:d=0.4:a=0.3 " + input_);
    }

    Bytes converted(const std::string& name) const {
        const Socket output =
            adopt(crv_create_media_socket_from_preset(Preset::CellularWideH264_400x224_30p_400kAac_40k));
        output->setFile(toUtf16(dir_ / name).c_str());
        EXPECT_EQ(run(file_socket(input_), output), kSuccess);
        return read_file(dir_ / name);
    }

    const TempDir dir_;
    const std::string input_ = dir_ / "in.mp4";
};

TEST_F(Determinism, EightJobsAtOnceGiveWhatOneGivesAlone) {
    std::vector<std::future<Bytes>> jobs;
    for (int index = 0; index < 8; ++index)
        jobs.push_back(std::async(std::launch::async, [=, this] { return converted(std::to_string(index)); }));
    std::vector<Bytes> results;
    for (std::future<Bytes>& job : jobs) results.push_back(job.get());
    const Bytes alone = converted("alone");
    for (const Bytes& result : results) EXPECT_TRUE(result == alone);
}

}  // namespace
}  // namespace jobs
