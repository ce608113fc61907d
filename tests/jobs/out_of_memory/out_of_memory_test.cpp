#include <gtest/gtest.h>

#include <algorithm>

#include "jobs/support/job.h"
#include "support/allocation_limit.h"

namespace jobs {
namespace {

constexpr int kPlenty = 2000;

// A conversion of PCM, decoders' of elementary files and of a speech coding, and copies that give AAC the frame headers
// of an elementary file, H.264 its start codes, and pictures in decoding order their times.
TEST(OutOfMemory, AJobFailsCleanlyAtEveryAllocation) {
    const TempDir dir;
    const struct {
        std::string recipe, input, output;
        Pins pins;
    } cases[] = {
        {"-f lavfi -i sine=r=8000:d=0.05 -metadata title=A", "in.wav", ".wav", {pcm(16000, 2)}},
        {"-f lavfi -i sine=r=48000:d=0.05 -c:a mp2", "in.mp2", ".wav", {pcm(48000, 1)}},
        {"-f lavfi -i sine=r=8000:d=0.3 -c:a aac", "in.m4a", ".aac", copies()},
        {"-f lavfi -i sine=r=8000:d=0.05 -c:a pcm_alaw", "alaw.wav", ".wav", {pcm(8000, 1)}},
        {"-f lavfi -i sine=r=48000:d=0.1 -c:a ac3", "in.ac3", ".wav", {pcm(48000, 1)}},
        {"-f lavfi -i sine=r=8000:d=0.3 -c:a aac", "in.aac", ".wav", {pcm(8000, 1)}},
        {"-f lavfi -i testsrc2=s=32x32:d=0.2 -c:v libx264 -bf 0", "in.mp4", ".h264", copies()},
        {"-f lavfi -i testsrc2=s=32x32:d=0.2 -c:v libx264 -bf 2", "in.h264", ".ts", copies()},
    };
    for (const auto& [recipe, input, extension, pins] : cases) {
        SCOPED_TRACE(input + " into " + extension);
        ffmpeg(recipe + " " + (dir / input));
        const std::string whole = dir / (input + ".whole" + extension);
        ASSERT_EQ(run(file_socket(dir / input), file_socket(whole, pins)), kSuccess);

        int limit = 0;
        for (bool succeeded = false; !succeeded && limit < kPlenty; ++limit) {
            const std::string output = dir / (input + "." + std::to_string(limit) + extension);
            Job job(file_socket(dir / input), file_socket(output, pins));
            allocations_left = limit;
            succeeded = job->open() && job->run();
            job->close();
            allocations_left = -1;

            ASSERT_EQ(job.outcome(), succeeded ? kSuccess : codec_error(CodecError::OutOfMemory)) << limit;
            if (succeeded) {
                EXPECT_EQ(read_file(output), read_file(whole));
            }
        }
        EXPECT_TRUE(limit > 1 && limit < kPlenty) << limit;
    }
}

TEST(OutOfMemory, NoBufferIsMadeForAPictureSizeThatOnlyTheContainerDeclares) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=64x48 -frames:v 2 -pix_fmt yuvj420p -c:v mjpeg " + dir / "a.avi");
    Bytes file = read_file(dir / "a.avi");
    // The size stands in the container alone where the first image can't be read.
    const Bytes start_of_image = {0xFF, 0xD8};
    std::ranges::search(file, start_of_image)[1] = 0;
    // 64 x 48 becomes 655424 x 48 in the main and the stream header: 47 MB a picture.
    const Bytes size = {64, 0, 0, 0, 48, 0, 0, 0};
    for (auto at = file.begin(); (at = std::search(at, file.end(), size.begin(), size.end())) != file.end();)
        at[2] = 10;
    // Without a picture that decodes, the converters behind the decoder are only drained.
    Bytes undecodable = file;
    const std::string_view chunk = "00dc";
    for (auto at = undecodable.begin();
         (at = std::search(at, undecodable.end(), chunk.begin(), chunk.end())) != undecodable.end();) {
        const size_t payload = std::min<size_t>(at[4] | at[5] << 8, undecodable.end() - at - 8);
        at = std::fill_n(at + 8, payload, uint8_t{0});
    }

    // An encoder's output buffer, too, waits for the first picture: for 6464 x 4656, MPEG-4's is 194 MB.
    Bytes encodable = read_file(dir / "a.avi");
    std::ranges::search(encodable, start_of_image)[1] = 0;
    for (auto at = encodable.begin();
         (at = std::search(at, encodable.end(), size.begin(), size.end())) != encodable.end();)
        at[1] = 0x19, at[5] = 0x12;

    const auto largest_allocation_of = [&](const Bytes& input, const std::string& name, const std::string& output,
                                           int type) {
        largest_allocation = 0;
        const Outcome outcome =
            run(file_socket(dir.write(name + ".avi", input)), file_socket(dir / output, {video_of(type)}));
        return std::pair(outcome, largest_allocation.load());
    };
    const auto [outcome, largest] = largest_allocation_of(file, "decodable", "a.yuv", StreamType::UncompressedVideo);
    EXPECT_EQ(outcome, codec_error(CodecError::InvalidStream));
    EXPECT_LT(largest, size_t{1} << 24);
    EXPECT_LT(largest_allocation_of(undecodable, "undecodable", "b.yuv", StreamType::UncompressedVideo).second,
              size_t{1} << 24);
    const auto [encoded, encoded_largest] =
        largest_allocation_of(encodable, "encodable", "c.mp4", StreamType::Mpeg4Video);
    EXPECT_EQ(encoded, codec_error(CodecError::InvalidStream));
    EXPECT_LT(encoded_largest, size_t{1} << 24);
}

TEST(OutOfMemory, AnAviWithoutIndexTakesOneEntryForEachChunk) {
    // Written to a pipe, a stream of tiny pictures has no index, and a chunk for every 12 bytes.
    constexpr size_t kChunks = 100'000, kEntryBytes = 32;
    const TempDir dir;
    const std::string path =
        dir.write("in.avi", ffmpeg("-f lavfi -i color=s=2x2:r=1000:d=100 -c:v rawvideo -pix_fmt gray -f avi -"));
    largest_allocation = 0;
    Job job(file_socket(path), file_socket(dir / "out.yuv", {video_of(StreamType::UncompressedVideo)}));
    job->open();
    EXPECT_LE(largest_allocation, kChunks * kEntryBytes);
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
