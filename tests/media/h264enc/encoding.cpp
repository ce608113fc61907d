/*
 * Turns test clips into encoder input, collects what comes out and has ffmpeg decode it for
 * comparison. encode() runs a whole clip through make_input() and Encoding::feed(), then flushes;
 * tests that need control over single calls use those two directly. The frame index travels as the
 * start time from make_input() through the encoder to feed(), which uses it to put reconstructions
 * into display order. That makes them directly comparable with the output of decode().
 */
#include "encoding.h"

#include <gtest/gtest.h>

#include "support/judge.h"

namespace kvx::h264::enc {

H264EncoderParams test_params(int width, int height) {
    H264EncoderParams params;
    params.info.width = width;
    params.info.height = height;
    params.num_slices = 1;
    params.rate_control_method = H264EncoderParams::kConstantQp;
    params.rate_control_quant_i = params.rate_control_quant_p = params.rate_control_quant_b = 26;
    return params;
}

support::Clip steadied(support::Clip clip) {
    // Drawn once, before the loop, so every frame gets the same noise.
    const support::Bytes noise = support::random_bytes(clip.width * clip.height / 4);
    for (int index = 0; index < clip.frame_count(); ++index) {
        // One past the last luma row. Counting back from here takes rows to lie without padding:
        // at 96x64 the 1536 bytes are the last 16 rows.
        uint8_t* const end = clip.plane(index, 0).row(clip.height);
        std::ranges::transform(noise, end - noise.size(), [](uint8_t byte) { return byte & 1 ? 235 : 16; });
    }
    return clip;
}

void make_input(support::Clip& clip, int index, const H264EncoderParams& params, VideoData& frame) {
    // Indexed by chroma_format_idc, which must therefore be 0 to 2.
    constexpr ColorFormat kFormats[] = {ColorFormat::kGray, ColorFormat::kYuv420, ColorFormat::kYuv422};
    const int depth = params.bit_depth_luma;
    ASSERT_EQ(frame.InitForColorFormat(clip.width, clip.height, kFormats[params.chroma_format_idc], depth),
              Status::kOk);
    ASSERT_EQ(frame.AllocImage(), Status::kOk);
    frame.SetTimeStamps(index, index + 1);
    for (int component = 0; component < frame.PlaneCount(); ++component) {
        const auto from = clip.plane(index, component);
        const auto fill = [&](auto to) {
            // Rows are repeated where the format has more of them than the clip: with 32 chroma
            // rows stretched to 64, row 5 reads row 2. Multiplying by 0x101 spreads a byte over 16
            // bits, so 255 becomes 1023 at 10 bits and 8-bit samples stay unchanged.
            for (int y = 0; y < to.height; ++y)
                for (int x = 0; x < to.width; ++x)
                    to.at(x, y) = from.at(x, y * from.height / to.height) * 0x101 >> (16 - depth);
        };
        depth == 8 ? fill(frame.GetPlane<uint8_t>(component)) : fill(frame.GetPlane<uint16_t>(component));
    }
}

support::Bytes packed(const VideoData& frame) {
    support::Bytes bytes;
    for (int component = 0; component < frame.PlaneCount(); ++component) {
        const auto plane = frame.GetPlane(component);
        for (int y = 0; y < plane.height; ++y) bytes.insert(bytes.end(), plane.row(y), plane.row(y) + plane.width);
    }
    return bytes;
}

Status Encoding::feed(H264VideoEncoder& encoder, VideoData* in, size_t room) {
    if (in) std::ranges::copy(packed(*in), std::back_inserter(source));
    MediaData out(room);
    const Status status = encoder.ProcessFrame(in, &out);
    // No picture came out, because the frame is held back or the call failed; the status tells
    // which.
    if (out.DataSize() == 0) return status;

    VideoData frame;
    EXPECT_EQ(encoder.GetReconstruction(frame), Status::kOk);
    const support::Bytes samples = packed(frame);
    const int index = static_cast<int>(out.StartTime());
    // Counts the pictures already stored that are shown earlier, rather than using the index
    // itself, so a lost frame leaves no gap. After 0 and 3, picture 1 counts one and goes in
    // between. All pictures must have the same size.
    const auto shown_before = std::ranges::count_if(order, [&](int other) { return other < index; });
    reconstruction.insert(reconstruction.begin() + shown_before * std::ssize(samples), samples.begin(), samples.end());
    stream.insert(stream.end(), out.Data().begin(), out.Data().end());
    // Types 1 to 3 map to I, P and B; 0 shows as a question mark.
    types += "?IPB"[static_cast<int>(out.frame_type)];
    order.push_back(index);
    return status;
}

Encoding encode(support::Clip clip, H264EncoderParams params) {
    H264VideoEncoder encoder;
    EXPECT_EQ(encoder.Init(&params), Status::kOk);
    // Brings back the suggested output size and the repaired settings that make_input() goes by.
    encoder.GetInfo(&params);
    Encoding encoding;
    for (int index = 0; index < clip.frame_count(); ++index) {
        VideoData frame;
        make_input(clip, index, params, frame);
        EXPECT_EQ(encoding.feed(encoder, &frame, params.suggested_output_size), Status::kOk);
    }
    Status status = Status::kOk;
    while (status == Status::kOk) status = encoding.feed(encoder, nullptr, params.suggested_output_size);
    EXPECT_EQ(status, Status::kEndOfStream);
    return encoding;
}

support::Bytes decode(const support::Bytes& stream, const H264EncoderParams& params) {
    const support::TempDir folder;
    // ffmpeg is told to stop at the first error, and any message fails the check as well. Frames
    // are renumbered and passed on one for one, so none is dropped or doubled by its times. For
    // grey streams only luma is kept, as in the reconstruction.
    const auto result = support::run_ffmpeg(
        "-xerror -err_detect +explode+bitstream+buffer -threads 1 -f h264 -i " + folder.write("stream.h264", stream) +
        " -vsync 0 -vf setpts=N/TB" + (params.chroma_format_idc == 0 ? ",extractplanes=y" : "") + " -f rawvideo -");
    EXPECT_TRUE(result.silent_success()) << result.messages;
    return result.output;
}

}  // namespace kvx::h264::enc
