#include <gtest/gtest.h>

#include "jobs/support/job.h"
#include "support/signals.h"

namespace jobs {
namespace {

constexpr int kRaw = StreamType::UncompressedVideo;

class RawVideo : public testing::Test {
protected:
    const Clip clip_ = moving_clip(34, 18, 5);
    const TempDir dir_;
};

TEST_F(RawVideo, ComesThroughFilesUnchanged) {
    ASSERT_EQ(run(file_socket(dir_.write("in.yuv", clip_.bytes), {raw_video(34, 18)}),
                  file_socket(dir_ / "out.YUV", {video_of(kRaw)})),
              kSuccess);
    EXPECT_EQ(read_file(dir_ / "out.YUV"), clip_.bytes);
}

TEST_F(RawVideo, ShortReadsAreGatheredIntoTimedFrames) {
    FallibleStream input(clip_.bytes);
    input.most_per_read = 100;
    input.seekable = false;
    Job job(stream_socket(input, kRaw, {raw_video(34, 18, 0)}), host_socket({video_of(kRaw)}));
    ASSERT_TRUE(job->open());

    const std::vector<Packet> frames = job.pull_all();
    EXPECT_EQ(job.outcome(), codec_error(CodecError::EndOfStream));
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(joined(frames), clip_.bytes);
    EXPECT_DOUBLE_EQ(frames[3].start_time, 3 / 30.0);
    EXPECT_DOUBLE_EQ(frames[3].end_time, 4 / 30.0);
}

/// The encoders took the cut picture for a short buffer and failed with "Not enough buffer for output data".
TEST_F(RawVideo, AnInputThatEndsWithinAPictureIsInvalid) {
    Bytes cut = clip_.bytes;
    cut.resize(cut.size() - 100);
    const std::string input = dir_.write("in.yuv", cut);
    for (const auto& [type, name] : {std::pair{kRaw, "out.yuv"}, {StreamType::H264, "out.h264"}}) {
        const Outcome outcome =
            run(file_socket(input, {raw_video(34, 18)}), file_socket(dir_ / name, {video_of(type)}));
        EXPECT_EQ(outcome, codec_error(CodecError::InvalidStream)) << outcome;
        EXPECT_NE(outcome.text.find("ends within a picture: 818 of the 918 bytes of a 34x18 picture"),
                  std::string::npos)
            << outcome;
    }
}

TEST_F(RawVideo, PushedFramesArePulledUnchangedAndTimed) {
    Job job(host_socket({raw_video(34, 18)}), host_socket({video_of(kRaw)}));
    const std::vector<Packet> frames = job.push_and_pull(pieces_of(clip_.bytes, clip_.frame_size()));
    EXPECT_EQ(joined(frames), clip_.bytes);
    EXPECT_DOUBLE_EQ(frames.back().start_time, 4 / 25.0);
}

TEST_F(RawVideo, AFrameIsAsLargeAsItsStrideMakesIt) {
    const auto padded = raw_video(10, 4, 25, ColorFormat::GRAY);
    padded->setStride(16);
    FallibleStream input(random_bytes(3 * 16 * 4));
    Job job(stream_socket(input, kRaw, {padded}), host_socket({padded}));
    ASSERT_TRUE(job->open());
    EXPECT_EQ(job.pull_all().size(), 3u);
}

TEST_F(RawVideo, PulledFramesStayIntactAndReleasedOnesAreUsedAgain) {
    FallibleStream input(clip_.bytes);
    Job job(stream_socket(input, kRaw, {raw_video(34, 18)}), host_socket({video_of(kRaw)}));
    ASSERT_TRUE(job->open());
    const auto sample = adopt(crv_create_media_sample());
    int index = 0;
    ASSERT_TRUE(job->pull(index, sample.get()));
    const Ref<MediaBuffer> kept(sample->buffer());

    std::vector<const MediaBuffer*> buffers;
    while (job->pull(index, sample.get())) buffers.push_back(sample->buffer());
    EXPECT_TRUE(std::ranges::equal(std::span(kept->data(), kept->dataSize()), clip_.frame(0)));
    ASSERT_EQ(buffers.size(), 4u);
    EXPECT_EQ(buffers[3], buffers[0]);
}

TEST_F(RawVideo, APulledFrameDoesNotShareTheHostsMemory) {
    Job job(host_socket({raw_video(34, 18)}), host_socket({video_of(kRaw)}));
    ASSERT_TRUE(job->open());
    Bytes memory(clip_.frame(0).begin(), clip_.frame(0).end());
    const auto frame = sample_of({});
    frame->buffer()->attach(memory.data(), static_cast<int>(memory.size()), true);
    ASSERT_TRUE(job->push(0, frame.get()));

    std::ranges::fill(memory, 0);
    EXPECT_TRUE(std::ranges::equal(joined(job.pull_all()), clip_.frame(0)));
}

}  // namespace
}  // namespace jobs
