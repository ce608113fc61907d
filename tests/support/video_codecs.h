// Drives a media-class video codec through a whole stream.
#pragma once

#include <gtest/gtest.h>

#include <map>

#include "media/core/codec.h"
#include "support/judge.h"
#include "support/quality.h"
#include "support/signals.h"

namespace support {

inline void append_samples(const kvx::VideoData& picture, Bytes& bytes) {
    for (int index = 0; index < picture.PlaneCount(); ++index) {
        const kvx::Plane<uint8_t> plane = picture.GetPlane(index);
        for (int y = 0; y < plane.height; ++y) bytes.insert(bytes.end(), plane.row(y), plane.row(y) + plane.width);
    }
}

struct DecodedVideo {
    Clip clip;  ///< With the size of the last picture.
    std::vector<double> times;
    int damaged_count = 0;
    kvx::Status failure = kvx::Status::kOk;
};

/// Offers what is left of `stream` again and again, then drains the decoder, which is initialised.
inline DecodedVideo decode_all(kvx::VideoDecoder& decoder, std::span<const uint8_t> stream) {
    using kvx::Status;
    DecodedVideo result;
    kvx::MediaData in(stream);
    for (bool draining = false;;) {
        kvx::VideoData picture;
        const size_t offered = in.DataSize();
        const Status status = decoder.ProcessFrame(draining ? nullptr : &in, &picture);
        if (!kvx::failed(status)) {
            append_samples(picture, result.clip.bytes);
            result.clip.width = picture.Width();
            result.clip.height = picture.Height();
            result.times.push_back(picture.StartTime());
            result.damaged_count += status == Status::kDamaged;
            continue;
        }
        if (status != Status::kNeedMoreInput && status != Status::kNoSync) result.failure = status;
        if (draining) return result;
        draining = in.DataSize() == offered;
    }
}

/// A `thread_count` of 0 leaves the choice to the decoder.
inline kvx::Status init_decoder(kvx::VideoDecoder& decoder, kvx::VideoStreamSubtype subtype = {},
                                int thread_count = 0) {
    kvx::VideoDecoderParams params;
    params.info = {.width = 16, .height = 16, .stream_subtype = subtype};
    params.flags = kvx::VideoDecoderParams::kReorder;
    params.thread_count = thread_count;
    return decoder.Init(&params);
}

inline DecodedVideo decode_stream(std::unique_ptr<kvx::VideoDecoder> decoder, std::span<const uint8_t> stream,
                                  kvx::VideoStreamSubtype subtype = {}, int thread_count = 0) {
    EXPECT_EQ(init_decoder(*decoder, subtype, thread_count), kvx::Status::kOk);
    return decode_all(*decoder, stream);
}

struct EncodedVideo {
    Bytes stream;
    Clip reconstruction;  ///< Of the pictures that were coded, in display order.
    std::string types;    ///< In coding order: I, P, B or S.
};

inline kvx::VideoData picture_of(Clip& clip, int index) {
    kvx::VideoData picture;
    picture.InitForColorFormat(clip.width, clip.height, kvx::ColorFormat::kYuv420);
    for (const int plane : {0, 1, 2}) picture.SetPlane(clip.plane(index, plane), plane);
    picture.SetTimeStamps(index);
    return picture;
}

/// `encoder` is initialised, and shows its `reconstruction()`. The time of each picture is its number.
template <typename Encoder>
EncodedVideo encode_all(Encoder& encoder, Clip clip) {
    EncodedVideo result = {.reconstruction = {clip.width, clip.height}};
    std::map<double, Bytes> pictures;
    kvx::MediaData out(1 << 21);
    for (int index = 0; index < clip.frame_count() || out.DataSize() > 0; ++index) {
        const bool is_draining = index >= clip.frame_count();
        kvx::VideoData picture = is_draining ? kvx::VideoData() : picture_of(clip, index);
        out.Reset();
        encoder.ProcessFrame(is_draining ? nullptr : &picture, &out);
        // A last picture that is held back must not end the loop.
        if (out.DataSize() == 0 && index + 1 == clip.frame_count()) encoder.ProcessFrame(nullptr, &out);
        if (out.DataSize() == 0) continue;
        result.stream.insert(result.stream.end(), out.Data().begin(), out.Data().end());
        result.types += "SIPB"[static_cast<int>(out.frame_type)];
        encoder.reconstruction()->samples.describe(picture, clip.width, clip.height);
        append_samples(picture, pictures[out.StartTime()]);
    }
    for (const auto& [time, bytes] : pictures)
        std::ranges::copy(bytes, std::back_inserter(result.reconstruction.bytes));
    return result;
}

/// Noisy, panning test pictures, coded by the judge. `options` name the codec and the output's format.
inline Bytes judge_encode(int width, int height, const std::string& options, int frame_count = 26) {
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    const std::string scene = std::to_string(width + 320) + "x" + std::to_string(height + 80);
    return ffmpeg(
        "-f lavfi -i \"testsrc2=s=" + scene + ":r=25,crop=" + size +
        ":'160+150*sin(n/9)':'40+35*cos(n/7)',noise=alls=6:allf=t\" -pix_fmt yuv420p -threads 1 -g 12 -frames:v " +
        std::to_string(frame_count) + " " + options + " -");
}

/// Those pictures uncoded: sharp shapes with noise on them, so that every kind of macroblock is of use somewhere.
/// `filter` acts on them first.
inline Clip judge_clip(int width, int height, int frame_count, const std::string& filter = "") {
    return {width, height, judge_encode(width, height, filter + " -f rawvideo", frame_count)};
}

/// `options` go before the input, such as "-threads 1".
inline Bytes judge_decode(std::span<const uint8_t> stream, const std::string& format, const std::string& options = "") {
    const TempDir folder;
    const CommandResult result =
        run_ffmpeg("-flags +bitexact -idct simple -err_detect explode -xerror " + options + " -f " + format + " -i " +
                   folder.write("stream", stream) + " -vf setpts=N/TB -vsync 0 -f rawvideo -");
    // H.261 has no picture types, so the judge always misses a first key frame.
    EXPECT_TRUE(format == "h261" ? result.exit_status == 0 : result.silent_success()) << result.messages;
    return result.output;
}

/// The standards fix no inverse transform, so two sound decoders may differ by this much.
inline void expect_same_pictures(const Clip& clip, std::span<const uint8_t> other) {
    ASSERT_EQ(clip.bytes.size(), other.size());
    ASSERT_FALSE(other.empty());
    EXPECT_GE(worst_frame_psnr(clip.bytes, other, clip.frame_size()), 52);
    EXPECT_LE(max_error(clip.bytes, other), 6);
}

}  // namespace support
