/*
 * Encodes a moving synthetic texture and checks that a separate decoder shows what the encoder
 * holds as its own reconstruction. Pictures go in one by one and the stream gathers in a single
 * output buffer, while the reconstruction of each coded picture is copied out at once and filed by
 * display index, since B pictures come out in coding order. When the encoder is drained, ffmpeg
 * decodes the whole stream and the two sides are compared picture by picture.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "media/vc1/encoder/vc1_video_encoder.h"
#include "support/judge.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kvx {
namespace {

using namespace support;

constexpr double kRate = 25;

/// A texture that moves by (dx, dy) samples a picture, more than a search window of the reduced planes holds.
Clip panning_clip(int width, int height, int frame_count, int dx, int dy) {
    // A picture takes 3/2 bytes for each luma sample, as the two chroma planes have half the width
    // and half the height.
    Clip clip{width, height, Bytes(static_cast<size_t>(width * height * 3 / 2) * frame_count)};
    for (int index = 0; index < frame_count; ++index) {
        for (int component = 0; component < 3; ++component) {
            const Plane<uint8_t> plane = clip.plane(index, component);
            // Chroma positions are doubled into luma samples, so that the three planes move
            // together.
            const int scale = component ? 2 : 1;
            for (int y = 0; y < plane.height; ++y) {
                for (int x = 0; x < plane.width; ++x) {
                    const double u = (x * scale + index * dx) * 0.21, v = (y * scale + index * dy) * 0.17;
                    const double value =
                        128 + 60 * std::sin(u + component) * std::cos(v) + 30 * std::sin(0.5 * u - 0.7 * v);
                    plane.at(x, y) = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
                }
            }
        }
    }
    return clip;
}

// At 20 kbit/s, pictures that a player's buffer can't hold are sent as repeats, whose macroblocks are all skipped.
TEST(Vc1Encoder, AFastPanDecodesAsReconstructed) {
    struct Case {
        int width, height, dx, dy, bit_rate = 0;
    };
    // 350x286 is not a size in whole macroblocks and 16x16 is a single one. The last case repeats
    // the second with a bit rate.
    for (const auto& [width, height, dx, dy, bit_rate] :
         {Case{96, 64, 13, -7}, Case{350, 286, -21, 11}, Case{16, 16, 5, 3}, Case{350, 286, -21, 11, 20'000}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << " at " << bit_rate);
        const Clip clip = panning_clip(width, height, 14, dx, dy);
        VideoEncoderParams params;
        params.info = {.width = width, .height = height, .bit_rate = bit_rate, .frame_rate = kRate};
        VC1VideoEncoder encoder;
        ASSERT_EQ(encoder.Init(&params), Status::kOk);
        MediaData out(4 * clip.bytes.size() + 1000);
        std::vector<std::pair<int, Bytes>> pictures;  // By display index.
        std::vector<bool> is_b(clip.frame_count());
        // The loop has no bound of its own: past the clip it passes null to drain the delayed
        // pictures, until a status other than kOk and kNeedMoreInput ends it.
        for (int index = 0;; ++index) {
            VideoData picture;
            picture.InitForColorFormat(width, height, ColorFormat::kYuv420);
            const bool has_input = index < clip.frame_count();
            for (int plane = 0; has_input && plane < 3; ++plane)
                picture.SetPlane(const_cast<Clip&>(clip).plane(index, plane), plane);
            picture.SetTimeStamps(index / kRate);
            const Status status = encoder.ProcessFrame(has_input ? &picture : nullptr, &out);
            if (status == Status::kNeedMoreInput) continue;
            if (status != Status::kOk) break;
            // The start time gives the display index back: 0.08 s at 25 pictures a second is
            // picture 2.
            const int shown = static_cast<int>(std::lround(out.StartTime() * kRate));
            VideoData view;
            encoder.Reconstruction()->describe(view, width, height);
            Bytes bytes;
            for (int plane = 0; plane < 3; ++plane) {
                // Rows are copied one at a time, which leaves out whatever the stride adds to the
                // width.
                const Plane<uint8_t> samples = view.GetPlane(plane);
                for (int y = 0; y < samples.height; ++y)
                    bytes.insert(bytes.end(), samples.row(y), samples.row(y) + samples.width);
            }
            pictures.emplace_back(shown, std::move(bytes));
            is_b.at(shown) = out.frame_type == FrameType::kB;
        }
        // As many pictures as went in must have come out, repeats included.
        ASSERT_EQ(std::ssize(pictures), clip.frame_count());
        std::ranges::sort(pictures, {}, &std::pair<int, Bytes>::first);
        Bytes reconstruction;
        for (const auto& [index, bytes] : pictures)
            reconstruction.insert(reconstruction.end(), bytes.begin(), bytes.end());

        const TempDir folder;
        const Bytes stream(out.Data().begin(), out.Data().end());
        CommandResult judge =
            run_ffmpeg("-flags +bitexact -f vc1 -i " + folder.write("pan.vc1", stream) + " -vsync 0 -f rawvideo -");
        EXPECT_TRUE(judge.silent_success()) << judge.messages;
        ASSERT_EQ(judge.output.size(), reconstruction.size());
        // The judge rounds the backward chroma vector of interpolated macroblocks away from zero with FASTUVMC.
        const size_t luma = static_cast<size_t>(width) * height;
        for (int index = 0; index < clip.frame_count(); ++index) {
            const size_t first = index * clip.frame_size();
            EXPECT_TRUE(std::equal(&judge.output[first],
                                   &judge.output[first] + (is_b[index] ? luma : clip.frame_size()),
                                   &reconstruction[first]))
                << "picture " << index;
        }
        // The low rate may lose quality, so the floor of 30 dB holds for the cases without a bit
        // rate.
        if (bit_rate == 0) {
            EXPECT_GE(worst_frame_psnr(clip.bytes, reconstruction, clip.frame_size()), 30) << width;
        }
    }
}

}  // namespace
}  // namespace kvx
