#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "jobs/support/job.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

constexpr int kRaw = StreamType::UncompressedVideo;

class RawVideo : public testing::Test {
protected:
    const Clip clip_ = moving_clip(34, 18, 5);
    /// Files of frames this large are read a frame ahead of an encoder, on a thread of their own.
    const Clip large_ = moving_clip(512, 352, 5);
    const TempDir dir_;
};

TEST_F(RawVideo, ComesThroughFilesUnchanged) {
    for (const Clip* clip : {&clip_, &large_}) {
        const std::string output = dir_ / (std::to_string(clip->width) + ".YUV");
        ASSERT_EQ(run(file_socket(dir_.write("in.yuv", clip->bytes), {raw_video(clip->width, clip->height)}),
                      file_socket(output, {video_of(kRaw)})),
                  kSuccess);
        EXPECT_EQ(read_file(output), clip->bytes);
    }
}

// A raw output that leaves its format open keeps the chroma that the stream codes, as the judge decodes it: the
// decoders' pictures of 4:2:2 passed through 4:2:0 on their way, and lost half their chroma rows.
TEST_F(RawVideo, DecodedPicturesKeepTheChromaThatTheirStreamCodes) {
    for (const std::string recipe :
         {"-c:v mpeg2video -pix_fmt yuv422p -q:v 2 a.m2v", "-c:v mpeg2video -pix_fmt yuv422p -q:v 2 -f vob a.mpg",
          "-c:v libx264 -pix_fmt yuv422p a.h264"}) {
        SCOPED_TRACE(recipe);
        const std::string input = dir_ / recipe.substr(recipe.rfind(' ') + 1), output = dir_ / "out.yuv";
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 5 " + recipe.substr(0, recipe.rfind(' ')) + " " + input);
        EXPECT_THAT(probe(input).text(), testing::HasSubstr("format=yuv422"));
        ASSERT_TRUE(transcode("--force --video raw " + input + " " + output).silent_success());
        const Bytes theirs = ffmpeg_decode_video(input), decoded = read_file(output);
        ASSERT_EQ(decoded.size(), theirs.size());
        EXPECT_LE(max_error(theirs, decoded), 2);
    }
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
    for (const Clip* clip : {&clip_, &large_}) {
        Bytes cut = clip->bytes;
        cut.resize(cut.size() - 100);
        const std::string input = dir_.write("in.yuv", cut);
        const std::string size = std::to_string(clip->width) + "x" + std::to_string(clip->height);
        const std::string reason = "ends within a picture: " + std::to_string(clip->frame_size() - 100) + " of the " +
                                   std::to_string(clip->frame_size()) + " bytes of a " + size + " picture";
        for (const auto& [type, extension] :
             {std::pair{kRaw, ".yuv"}, {StreamType::H264, ".h264"}, {StreamType::Mpeg2Video, ".m2v"}}) {
            const Outcome outcome = run(file_socket(input, {raw_video(clip->width, clip->height)}),
                                        file_socket(dir_ / (size + extension), {video_of(type)}));
            EXPECT_TRUE(refused(outcome, codec_error(CodecError::InvalidStream), {reason}));
        }
    }
}

/// The H.264 and MPEG-2 encoders code a file's frames in the pictures that they lend for them, among those they still
/// code from, each read ahead while they code the frame before, and copy the frames that a host pushes. The MPEG-2
/// stream is asked a rate: at constant quantisers a file states the rate of its pictures once all are in, which the
/// stream that a host pulls can't.
TEST_F(RawVideo, FramesReadIntoTheEncodersPicturesAreCodedAsCopiedOnes) {
    const Clip clip = moving_clip(512, 352, 9);
    const std::string input = dir_.write("in.yuv", clip.bytes);
    for (const auto& [codec, b_frames, name] : {std::tuple{StreamType::H264, 0, "0.h264"},
                                                {StreamType::H264, 2, "2.h264"},
                                                {StreamType::Mpeg2Video, 0, "0.m2v"}}) {
        const std::string output = dir_ / name;
        const auto coding = [&](Socket socket) {
            if (codec == StreamType::H264)
                socket->pins()->at(0)->params()->addInt(Param::EncoderH264NumBFrames, b_frames);
            return socket;
        };
        const auto coded = [&] {
            Ref<VideoStreamInfo> info = video_of(codec);
            if (codec == StreamType::Mpeg2Video) info->setBitrate(2'000'000);
            return info;
        };
        ASSERT_EQ(run(file_socket(input, {raw_video(512, 352)}), coding(file_socket(output, {coded()}))), kSuccess);
        Job pushed(host_socket({raw_video(512, 352)}), coding(host_socket({coded()})));
        EXPECT_TRUE(joined(pushed.push_and_pull(pieces_of(clip.bytes, clip.frame_size()))) == read_file(output))
            << codec << " " << b_frames;
    }
}

/// An encoder that lends no pictures is given a file's frames from the reader thread, which reads a frame ahead.
TEST_F(RawVideo, FramesReadAheadForAnEncoderAreCodedAsPushedOnes) {
    const Clip clip = moving_clip(512, 352, 9);
    const std::string input = dir_.write("in.yuv", clip.bytes), output = dir_ / "out.cmp";
    ASSERT_EQ(run(file_socket(input, {raw_video(512, 352)}),
                  file_socket(output, {video_of(StreamType::Mpeg4Video)}, StreamType::Mpeg4Video)),
              kSuccess);
    Job pushed(host_socket({raw_video(512, 352)}), host_socket({video_of(StreamType::Mpeg4Video)}));
    EXPECT_TRUE(joined(pushed.push_and_pull(pieces_of(clip.bytes, clip.frame_size()))) == read_file(output));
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

/// Such a pin is refused as an invalid parameter that it names, not as "Failed to allocate memory".
TEST_F(RawVideo, APinWhoseFramesHaveNoSizeIsAnInvalidParameterThatItNames) {
    const auto short_rows = raw_video(10, 4, 25, ColorFormat::GRAY);
    short_rows->setStride(8);
    const std::pair<Ref<VideoStreamInfo>, std::string> cases[] = {
        {raw_video(0, 0), "The input pin's frame size is 0x0: raw pictures need a width and a height."},
        {raw_video(34, 0), "The input pin's frame size is 34x0: raw pictures need a width and a height."},
        {raw_video(34, 18, 25, ColorFormat::Unknown), "The input pin's colour format 0 is none that raw pictures"},
        {raw_video(1 << 30, 1 << 30),
         "The input pin's frames of 1073741824x1073741824 in YUV420 are larger than a "
         "sample holds."},
        {short_rows, "The input pin's frames of 10x4 in GRAY don't fit in rows of 8 bytes."},
    };
    for (const auto& [pin, hint] : cases) {
        FallibleStream input(clip_.bytes);
        Job pushed(host_socket({pin}), host_socket({video_of(kRaw)}));
        for (const Outcome& outcome : {run(stream_socket(input, kRaw, {pin}), host_socket({video_of(kRaw)})),
                                       pushed->open() ? kSuccess : pushed.outcome()}) {
            EXPECT_TRUE(refused(outcome, codec_error(CodecError::InvalidParams), {hint}));
        }
    }
}

/// A file and a host's stream are both read when the chain asks; a frame that the host keeps is never read into.
TEST_F(RawVideo, PulledFramesStayIntactAndReleasedOnesAreUsedAgain) {
    FallibleStream stream(large_.bytes);
    const std::string file = dir_.write("in.yuv", large_.bytes);
    for (const Socket& input :
         {stream_socket(stream, kRaw, {raw_video(512, 352)}), file_socket(file, {raw_video(512, 352)})}) {
        Job job(input, host_socket({video_of(kRaw)}));
        ASSERT_TRUE(job->open());
        const auto sample = adopt(crv_create_media_sample());
        int index = 0;
        ASSERT_TRUE(job->pull(index, sample.get()));
        const Ref<MediaBuffer> kept(sample->buffer());

        std::vector<const MediaBuffer*> buffers;
        Bytes pulled;
        while (job->pull(index, sample.get())) {
            buffers.push_back(sample->buffer());
            pulled.insert(pulled.end(), sample->buffer()->data(),
                          sample->buffer()->data() + sample->buffer()->dataSize());
        }
        EXPECT_TRUE(std::ranges::equal(std::span(kept->data(), kept->dataSize()), large_.frame(0)));
        EXPECT_TRUE(std::ranges::equal(pulled, std::span(large_.bytes).subspan(large_.frame_size())));
        ASSERT_EQ(buffers.size(), 4u);
        EXPECT_LT(std::set(buffers.begin(), buffers.end()).size(), buffers.size());
    }
}

/// Resized frames go to a file of the job's own in order, as a host pulls them, and a disk that fills up within any
/// frame, the last included, fails the job and leaves no file.
TEST_F(RawVideo, ResizedFramesArriveInOrderAndADiskThatFillsFailsTheJob) {
    const std::string input = dir_.write("in.yuv", large_.bytes), output = dir_ / "out.yuv";
    const Ref<VideoStreamInfo> resized = video_of(kRaw);
    resized->setFrameWidth(640);
    resized->setFrameHeight(400);
    Job pulled(file_socket(input, {raw_video(512, 352)}), host_socket({resized}));
    ASSERT_TRUE(pulled->open());
    const Bytes expected = joined(pulled.pull_all());
    ASSERT_EQ(expected.size(), 5u * 640 * 400 * 3 / 2);

    const std::string command =
        "--input-video raw,size=512x352,rate=25 --video raw,size=640x400 " + input + " " + output;
    ASSERT_TRUE(transcode(command).silent_success());
    EXPECT_TRUE(read_file(output) == expected);

    const int64_t frame = 640 * 400 * 3 / 2;
    for (const int64_t limit : {int64_t{0}, frame - 1, 2 * frame + 1, std::ssize(expected) - 1}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        std::filesystem::remove(output);
        // A limit on the size of files stands in for a full disk.
        const CommandResult result = run_command("trap '' XFSZ; prlimit --fsize=" + std::to_string(limit) + " " +
                                                 example_host("transcode") + " " + command);
        EXPECT_TRUE(refused(result, {}, output));
    }
}

/// A host may fill its buffer again once a push returns, so frames that go to a file as pushed, and those that a filter
/// makes of them, are the ones pushed.
TEST_F(RawVideo, AHostsBufferCanBeFilledAgainOnceItsFrameIsPushed) {
    const Ref<VideoStreamInfo> converted = video_of(kRaw);
    converted->setColorFormat(ColorFormat::NV12);
    Job reference(file_socket(dir_.write("in.yuv", large_.bytes), {raw_video(512, 352)}), host_socket({converted}));
    ASSERT_TRUE(reference->open());
    const Bytes expected_nv12 = joined(reference.pull_all());

    for (const auto& [pin, expected] : {std::pair{video_of(kRaw), &large_.bytes}, {converted, &expected_nv12}}) {
        const std::string output = dir_ / (std::to_string(pin->colorFormat()) + ".yuv");
        Job job(host_socket({raw_video(512, 352)}), file_socket(output, {pin}));
        ASSERT_TRUE(job->open()) << job.outcome();
        const Ref<MediaSample> sample = sample_of(large_.frame(0));
        for (int i = 0; i < large_.frame_count(); ++i) {
            std::ranges::copy(large_.frame(i), sample->buffer()->data());
            sample->buffer()->setData(0, static_cast<int>(large_.frame_size()));
            ASSERT_TRUE(job->push(0, sample.get())) << job.outcome();
            std::ranges::fill(std::span(sample->buffer()->start(), large_.frame_size()), 0);
        }
        ASSERT_TRUE(job->flush()) << job.outcome();
        job->close();
        EXPECT_TRUE(read_file(output) == *expected);
    }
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

/// A seek was ignored: every frame came, timed from the first, with success. A seek into the last frame's period, as
/// into a container's, lies within the input, though no frame starts from then on: that frame is on screen then, and is
/// shown from there, from a file as from a stream that can't seek. It had failed as beyond the end.
TEST_F(RawVideo, ASeekStartsAtTheFirstFrameFromThenAndFailsBeyondTheEnd) {
    const Clip clip = moving_clip(34, 18, 10);
    const std::string file = dir_.write("in.yuv", clip.bytes);
    struct Case {
        double seek;
        int first;  ///< The frame that the output starts with; the clip's count where none is shown from then on.
    };
    for (const auto& [seek, first] : {Case{0, 0}, {0.2, 5}, {0.21, 6}, {0.39, 9}, {0.4, 10}, {1, 10}}) {
        const bool none = first == clip.frame_count();
        const bool within = seek < clip.frame_count() / 25.0;
        constexpr std::string_view kBeyond = "The seek time lies beyond the end of the input.";
        const auto seeking = [seek](Socket socket) {
            socket->setSeekTime(seek);
            return socket;
        };
        // A file moves to the frame; a stream that can't seek is read up to it.
        FallibleStream unseekable(clip.bytes);
        unseekable.seekable = false;
        for (const Socket& input :
             {file_socket(file, {raw_video(34, 18)}), stream_socket(unseekable, kRaw, {raw_video(34, 18)})}) {
            Job job(seeking(input), host_socket({video_of(kRaw)}));
            const std::vector<Packet> frames = job->open() ? job.pull_all() : std::vector<Packet>{};
            if (none) {
                // A host that pulls meets the end at once.
                EXPECT_TRUE(frames.empty()) << seek;
                EXPECT_EQ(job.outcome().text.find(kBeyond) == std::string::npos, within) << seek << job.outcome();
                continue;
            }
            EXPECT_EQ(job.outcome(), codec_error(CodecError::EndOfStream)) << seek << job.outcome();
            ASSERT_EQ(frames.size(), static_cast<size_t>(clip.frame_count() - first)) << seek;
            EXPECT_TRUE(joined(frames) == Bytes(clip.bytes.begin() + first * clip.frame_size(), clip.bytes.end()))
                << seek;
            // Times count from the seek time, as those of a seek in a container do.
            EXPECT_NEAR(frames[0].start_time, std::max(first / 25.0 - seek, 0.0), 1e-9) << seek;
            EXPECT_NEAR(frames.back().end_time, clip.frame_count() / 25.0 - seek, 1e-9) << seek;
        }

        // The encoder codes the frames from then on as it codes a file that starts with them.
        const std::string from = std::to_string(first), coded = dir_ / ("from" + from + ".h264");
        const Outcome outcome =
            run(seeking(file_socket(file, {raw_video(34, 18)})), file_socket(coded, {video_of(StreamType::H264)}));
        if (none) {
            EXPECT_NE(outcome.text.find(within ? "received no sample." : kBeyond), std::string::npos)
                << seek << outcome;
            continue;
        }
        ASSERT_EQ(outcome, kSuccess) << seek << outcome;
        const std::string tail =
            dir_.write("tail" + from + ".yuv", Bytes(clip.bytes.begin() + first * clip.frame_size(), clip.bytes.end()));
        ASSERT_EQ(run(file_socket(tail, {raw_video(34, 18)}),
                      file_socket(dir_ / ("tail" + from + ".h264"), {video_of(StreamType::H264)})),
                  kSuccess);
        EXPECT_TRUE(read_file(coded) == read_file(dir_ / ("tail" + from + ".h264"))) << seek;
    }
}

}  // namespace
}  // namespace jobs
