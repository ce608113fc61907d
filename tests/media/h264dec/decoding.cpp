/*
 * Runs the decoder over H.264 streams and gathers what it returns, with ffmpeg as the source of
 * test streams and of pictures to compare with. A decode feeds the whole stream once, then feeds
 * no input to draw out the pictures still held back. Both passes append to the same lists of
 * pictures and failures, so order is kept across them.
 */
#include "decoding.h"

#include <gtest/gtest.h>

#include "primitives/bitstream/start_code.h"

namespace kvx::test {

Bytes encode(const std::string& source, const std::string& options) {
    return support::ffmpeg("-f lavfi -i " + source + " -c:v libx264 -threads 1 " + options + " -f h264 -");
}

Bytes reference_pictures(ByteSpan stream, const std::string& output_options) {
    const support::TempDir dir;
    const support::CommandResult result = support::run_ffmpeg("-flags unaligned -i " + dir.write("in.h264", stream) +
                                                              " -vsync 0 " + output_options + " -f rawvideo -");
    EXPECT_TRUE(result.silent_success()) << result.messages;
    return result.output;
}

std::vector<Bytes> split_units(ByteSpan stream) {
    std::vector<Bytes> units;
    // A unit starts after its start code, so the copy steps back over the prefix. An empty unit
    // ends the loop.
    for (ByteSpan unit; !(unit = next_start_code_unit(stream)).empty();)
        units.emplace_back(unit.data() - kStartCodePrefixSize, unit.data() + unit.size());
    return units;
}

void Decoding::feed(H264VideoDecoder& decoder, std::optional<ByteSpan> input, double time) {
    MediaData in(input.value_or(ByteSpan{})), user_data;
    in.SetTimeStamps(time);
    VideoData out;
    for (Status status; (status = decoder.ProcessFrame(input ? &in : nullptr, &out)) != Status::kNeedMoreInput;) {
        ASSERT_NE(status, Status::kNotInitialized);
        // A failure yields no picture but doesn't end the loop: two unsupported slices in one
        // stream leave two entries in failures.
        if (failed(status)) {
            failures.push_back(status);
            continue;
        }
        Picture picture = {{}, status, out.StartTime(), out.frame_type, out.picture_structure, out.GetColorFormat()};
        for (int index = 0; index < out.PlaneCount(); ++index) {
            const Plane<uint8_t> plane = out.GetPlane(index);
            // Copies row by row to leave out any padding between rows. The width counts bytes: 16
            // samples of 9 bits take 32.
            for (int y = 0; y < plane.height; ++y)
                picture.samples.insert(picture.samples.end(), plane.row(y), plane.row(y) + plane.width);
        }
        if (decoder.GetUserData(&user_data) == Status::kOk)
            picture.user_data.assign(user_data.Data().begin(), user_data.Data().end());
        pictures.push_back(std::move(picture));
    }
}

Bytes Decoding::samples() const {
    Bytes all;
    for (const Picture& picture : pictures) all.insert(all.end(), picture.samples.begin(), picture.samples.end());
    return all;
}

// A damaged picture counts against this even without a failure, while a stream of parameter sets
// alone, giving no pictures, passes.
bool Decoding::is_sound() const {
    return failures.empty() &&
           std::ranges::all_of(pictures, [](const Picture& picture) { return picture.status == Status::kOk; });
}

H264VideoDecoderParams with_threads(int count) {
    H264VideoDecoderParams params;
    params.thread_count = count;
    return params;
}

Decoding decode(ByteSpan stream, H264VideoDecoderParams params) {
    H264VideoDecoder decoder;
    EXPECT_EQ(decoder.Init(&params), Status::kOk);
    Decoding decoding;
    decoding.feed(decoder, stream);
    decoding.feed(decoder, std::nullopt);
    return decoding;
}

}  // namespace kvx::test
