/*
 * Decodes a whole stream into frames, times, type letters and a first failure, and holds the
 * result against ffmpeg's output for the same bytes. Runs of the decoder must match each other
 * exactly, whatever the thread count or memory, while ffmpeg's pictures need only lie within an
 * error bound. A decoder is opened with the stream before it decodes; the overload of decode_all
 * without a decoder does both.
 */
#include "codec_runs.h"

#include <gtest/gtest.h>

#include "support/judge.h"
#include "support/quality.h"
#include "support/video_codecs.h"

namespace kvx::mpeg2 {
namespace {

// A stream without picture coding extensions, as MPEG-1 is, gives false.
bool has_field_pictures(ByteSpan stream) {
    for (UnitReader units(stream); !units.at_end(); units.next()) {
        const auto coding = find_picture_coding_extension(units.unit());
        if (coding && coding->picture_structure != PictureStructure::kFrame) return true;
    }
    return false;
}

/// Fresh memory for every picture, full of a value that stays wherever the decoder leaves a row unwritten.
class FreshMemory final : public PictureLender {
public:
    std::shared_ptr<LentImage> lend(const VideoData& picture) override {
        return std::make_shared<Image>(picture.ImageSize());
    }

private:
    class Image final : public LentImage {
    public:
        explicit Image(size_t size) : samples_(std::make_unique<uint8_t[]>(size)), size_(size) {
            // make_unique leaves zeroes, which could pass for decoded samples; with 0xA5 a skipped
            // row differs from the run without lent memory.
            std::fill_n(samples_.get(), size, 0xA5);
        }
        std::span<uint8_t> bytes() const override { return {samples_.get(), size_}; }

    private:
        std::unique_ptr<uint8_t[]> samples_;
        size_t size_;
    };
};

}  // namespace

Bytes bytes_of(const VideoData& picture) {
    Bytes bytes;
    support::append_samples(picture, bytes);
    return bytes;
}

Status open_decoder(MPEG2VideoDecoder& decoder, ByteSpan stream, int thread_count, int flags, bool lent) {
    // Static because the decoder gets only a pointer, which has to outlive this call. The lender
    // has no state, so decoders can share it.
    static FreshMemory fresh_memory;
    MediaData start(stream);
    VideoDecoderParams params;
    params.initial_data = &start;
    params.thread_count = thread_count;
    params.flags = flags;
    if (lent) params.picture_lender = &fresh_memory;
    return decoder.Init(&params);
}

Decoded decode_all(MPEG2VideoDecoder& decoder, ByteSpan stream, double time) {
    Decoded decoded;
    const auto step = [&](MediaData* in) {
        VideoData picture;
        const Status status = decoder.ProcessFrame(in, &picture);
        if (status == Status::kOk) {
            decoded.frames.push_back(bytes_of(picture));
            decoded.times.push_back(picture.StartTime());
            // frame_type indexes the string, 1 to 3 for I, P and B; index 0 is a blank.
            decoded.types += (picture.frame_attribute ? " ipb" : " IPB")[static_cast<int>(picture.frame_type)];
        } else if (status != Status::kNeedMoreInput && decoded.first_failure == Status::kOk) {
            decoded.first_failure = status;
        }
        return status == Status::kOk;
    };
    MediaData input(stream);
    input.SetTimeStamps(time);
    // A call that gives no picture may still have consumed bytes, so the loop goes on after it. It
    // stops once a call neither gives a picture nor shrinks the input, as it would otherwise never
    // end.
    for (size_t left = input.DataSize(); left > 0; left = input.DataSize())
        if (!step(&input) && input.DataSize() == left) break;
    // A null input drains the pictures still held; the first call without one ends the loop.
    while (step(nullptr)) {
    }
    return decoded;
}

Decoded decode_all(ByteSpan stream, int thread_count, bool lent) {
    MPEG2VideoDecoder decoder;
    if (const Status status = open_decoder(decoder, stream, thread_count, VideoDecoderParams::kReorder, lent);
        status != Status::kOk)
        return {{}, {}, {}, status};
    return decode_all(decoder, stream);
}

std::vector<Bytes> judge_decode(ByteSpan stream, size_t frame_size) {
    // In its strictest mode ffmpeg turns down every first field, also those of conformance streams.
    const std::string strictness = has_field_pictures(stream) ? "" : "-err_detect explode ";
    const support::TempDir dir;
    const auto result = support::run_ffmpeg(strictness + "-xerror -flags +bitexact -idct simple -f mpegvideo -i " +
                                            dir.write("stream.m2v", stream) + " -vsync 0 -f rawvideo -");
    EXPECT_TRUE(result.silent_success()) << result.messages;
    std::vector<Bytes> frames;
    // The output is cut by size alone: 96x64 in 4:2:0 takes 96 * 64 * 3 / 2 = 9216 bytes a frame.
    // A partial frame at the end is dropped, and frame_size must be above zero for the loop to
    // advance.
    for (size_t at = 0; at + frame_size <= result.output.size(); at += frame_size)
        frames.emplace_back(result.output.data() + at, result.output.data() + at + frame_size);
    return frames;
}

void expect_same_picture(const Bytes& expected, const Bytes& actual) {
    // With a peak of 255, 52 dB is a mean squared error of about 0.41; the bound on the largest
    // error catches a lone bad sample that the mean hides.
    EXPECT_GE(support::psnr(expected, actual), 52);
    EXPECT_LE(support::max_error(expected, actual), 6);
}

void expect_decodes_like_the_judge(ByteSpan stream) {
    const Decoded decoded = decode_all(stream);
    ASSERT_EQ(decoded.first_failure, Status::kOk);
    ASSERT_FALSE(decoded.frames.empty());
    EXPECT_EQ(decoded.types.find_first_of("ipb"), std::string::npos) << decoded.types;
    EXPECT_TRUE(decode_all(stream, 8) == decoded);
    EXPECT_TRUE(decode_all(stream, 8, true) == decoded);

    const std::vector<Bytes> expected = judge_decode(stream, decoded.frames.front().size());
    ASSERT_EQ(expected.size(), decoded.frames.size());
    // HasFailure also sees the comparisons above, so after a mismatch between thread counts no
    // picture is compared with ffmpeg's.
    for (size_t i = 0; i < expected.size() && !testing::Test::HasFailure(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i << " of " << decoded.types);
        expect_same_picture(expected[i], decoded.frames[i]);
    }
}

}  // namespace kvx::mpeg2
