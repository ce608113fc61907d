/*
 * Takes clips through the encoder, the decoder and ffmpeg, which is the judge, so that tests can
 * compare the three results byte for byte. encode puts the encoder's reconstruction in display
 * order, the order in which the decoder's and the judge's pictures are compared with it.
 * expect_exact joins these steps into one check, while units_of cuts a stream for tests that
 * rearrange its units.
 */
#include "streams.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "media/vc1/decoder/vc1_video_decoder.h"
#include "media/vc1/splitter/vc1_splitter.h"
#include "primitives/bitstream/start_code.h"
#include "support/judge.h"
#include "support/memory_io.h"
#include "support/quality.h"
#include "support/video_codecs.h"

namespace kvx::vc1_test {
namespace {

using namespace support;

/// The judge's arguments for `stream`, written to a file in `folder`.
std::string judge_arguments(const Bytes& stream, const TempDir& folder) {
    // Byte 3 tells the two kinds apart: behind 00 00 01 it is the type of the first start code, in
    // an RCV file a fixed marker.
    const std::string format = stream.at(3) == kRcvMarker ? "vc1test" : "vc1";
    return "-flags +bitexact -f " + format + " -i " + folder.write("clip", stream) + " -vsync 0 -f rawvideo -";
}

}  // namespace

VC1EncoderParams settings(int profile, int step, bool deblocking, int quantizer) {
    VC1EncoderParams params;
    params.profile = profile;
    params.GOPLength = 12;
    // Simple profile has no B pictures.
    params.BFramesLength = profile == VC1EncoderParams::kSimple ? 0 : 2;
    params.ConstQuantization = step;
    params.FastUVMC = profile != VC1EncoderParams::kAdvanced;
    params.Deblocking = deblocking;
    params.QuantType = quantizer;
    return params;
}

Encoded encode(Clip clip, VideoEncoderParams&& params, const Preparation& prepare) {
    params.info.width = clip.width;
    params.info.height = clip.height;
    params.info.frame_rate = kRate;
    VC1VideoEncoder encoder;
    EXPECT_EQ(encoder.Init(&params), Status::kOk);
    // The encoder adds each picture to this one buffer, which is read only after the loop, so it
    // has to hold the whole stream.
    MediaData out(4 * clip.bytes.size() + 1000);
    std::map<double, std::pair<char, Bytes>> pictures;
    for (int index = 0;; ++index) {
        VideoData picture;
        picture.InitForColorFormat(clip.width, clip.height, ColorFormat::kYuv420);
        const bool has_input = index < clip.frame_count();
        for (int plane = 0; has_input && plane < 3; ++plane) picture.SetPlane(clip.plane(index, plane), plane);
        picture.SetTimeStamps(index / kRate);
        if (has_input && prepare) prepare(index, picture);
        // Past the clip's end, null input drains the pictures still held back; the first status
        // but success or a wait for input ends the loop.
        const Status status = encoder.ProcessFrame(has_input ? &picture : nullptr, &out);
        if (status == Status::kNeedMoreInput) continue;
        if (status != Status::kOk) break;
        encoder.Reconstruction()->describe(picture, clip.width, clip.height);
        auto& [type, bytes] = pictures[out.StartTime()];
        type = out.frame_type == FrameType::kI ? 'I' : out.frame_type == FrameType::kP ? 'P' : 'B';
        append_samples(picture, bytes);
    }
    Encoded result{{out.Data().begin(), out.Data().end()}, {}, {}};
    for (const auto& [time, picture] : pictures) {
        result.reconstruction.insert(result.reconstruction.end(), picture.second.begin(), picture.second.end());
        result.types += picture.first;
    }
    return result;
}

Decoded decode(const Bytes& stream, int threads, bool is_sound, std::optional<double> first_time) {
    MemoryReader reader(stream);
    SplitterParams splitter_params;
    splitter_params.reader = &reader;
    VC1Splitter splitter;
    VideoDecoderParams params;
    params.thread_count = threads;
    VC1VideoDecoder decoder;
    if (const Status status = splitter.Init(&splitter_params); failed(status)) return {.complaint = status};
    if (const Status status = decoder.Init(&params); failed(status)) return {.complaint = status};
    Decoded result;
    const auto step = [&](MediaData* in) {
        VideoData picture;
        const Status status = decoder.ProcessFrame(in, &picture);
        if (status != Status::kOk && status != Status::kNeedMoreInput) {
            if (is_sound) ADD_FAILURE() << "status " << static_cast<int>(status);
            if (result.complaint == Status::kOk) result.complaint = status;
        }
        // Concealed damage passes this point, so its picture is kept and counted below.
        if (failed(status)) return false;
        append_samples(picture, result.pictures);
        result.times.push_back(picture.StartTime());
        result.damaged += status == Status::kDamaged;
        return true;
    };
    for (MediaData unit; splitter.LockNextData(&unit, 0) == Status::kOk;) {
        // The exchange hands first_time to the first unit and leaves kNoTime in its place for the
        // later ones.
        if (first_time) unit.SetTimeStamps(std::exchange(*first_time, kNoTime));
        // The result is ignored, as a unit may yield no picture yet; the draining loop below does
        // stop at the first call without one.
        step(&unit);
    }
    while (step(nullptr)) continue;
    return result;
}

std::vector<Bytes> units_of(const Bytes& stream) {
    std::vector<Bytes> units;
    for (size_t at = find_start_code(stream); at < stream.size();) {
        // The search resumes behind the start code, or it would find the same one again. The last
        // unit runs to the stream's end.
        const size_t next = find_start_code(stream, at + kStartCodeSize);
        units.emplace_back(stream.begin() + static_cast<ptrdiff_t>(at), stream.begin() + static_cast<ptrdiff_t>(next));
        at = next;
    }
    return units;
}

Bytes judge(const Bytes& stream) {
    const TempDir folder;
    return ffmpeg(judge_arguments(stream, folder));
}

void expect_exact(const Clip& clip, VideoEncoderParams&& params, double least_psnr, const Preparation& prepare) {
    const Encoded encoded = encode(clip, std::move(params), prepare);
    const TempDir folder;
    const CommandResult judged = run_ffmpeg(judge_arguments(encoded.stream, folder));
    // The judge complains at the end of every RCV file.
    EXPECT_TRUE(encoded.stream.at(3) == kRcvMarker || judged.silent_success()) << judged.messages;
    ASSERT_EQ(judged.output.size(), encoded.reconstruction.size());
    EXPECT_TRUE(judged.output == encoded.reconstruction);
    // Agreement alone would also pass a poor encode, so the worst picture must reach least_psnr
    // against the source.
    EXPECT_GE(worst_frame_psnr(clip.bytes, encoded.reconstruction, clip.frame_size()), least_psnr);
    for (const int threads : {1, 4}) {
        const Decoded decoded = decode(encoded.stream, threads);
        EXPECT_TRUE(decoded.pictures == encoded.reconstruction) << threads;
        EXPECT_EQ(decoded.damaged, 0);
        for (size_t i = 0; i < decoded.times.size(); ++i) EXPECT_DOUBLE_EQ(decoded.times[i], i / kRate);
    }
}

}  // namespace kvx::vc1_test
