#include "media/h264enc/least_bit_rate.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "media/h264enc/core_encoder.h"

namespace kvx::h264::enc {

int64_t least_bit_rate(const H264EncoderParams& checked) {
    H264EncoderParams trial = checked;
    // A rate that nothing keeps to drives rate control to the coarsest quantiser at once, and every picture after
    // the first to a copy, with the headers that copies have.
    constexpr int kBitRateOfNothing = 1;
    trial.info.bit_rate = kBitRateOfNothing;
    trial.transform_bypass = 0;
    // A picture that repeats its reference costs a B picture no less than a P picture.
    trial.num_b_frames = 0;
    // The stream is the same whatever the threads, which code its slices side by side, save where rate control steers
    // each group of slices that are coded together: the groups are as large as the threads are many.
    if (trial.controls_rate_per_slice()) trial.thread_count = 1;

    VideoData grey;
    if (failed(grey.InitForColorFormat(trial.info.width, trial.info.height, ColorFormat::kYuv420)) ||
        failed(grey.AllocImage()))
        return 0;
    std::ranges::fill(grey.Data(), uint8_t{128});

    // The I picture, then those that repeat it until the reference lists are full, which the last one's header
    // describes as every later one's does.
    const int pictures = 2 + std::max(trial.num_ref_frames, 1);
    int64_t intra_bits = 0, repeat_bits = 0;
    try {
        H264CoreEncoder encoder(trial);
        MediaData out(encoder.params().suggested_output_size);
        int coded = 0;
        for (int frame = 0; coded < pictures && frame <= pictures; ++frame) {
            out.SetDataSize(0);
            grey.SetTimeStamps(frame / checked.info.frame_rate);
            if (failed(encoder.EncodeFrame(frame < pictures ? &grey : nullptr, out))) return 0;
            if (out.DataSize() == 0) continue;
            // A key picture that comes within the trial, at a short key-frame interval, is no repeat.
            const int64_t bits = 8 * static_cast<int64_t>(out.DataSize());
            if (coded++ == 0)
                intra_bits = bits;
            else if (out.frame_type != FrameType::kI)
                repeat_bits = bits;
        }
        if (coded < pictures) return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const int64_t interval = std::max(checked.key_frame_interval, 1);
    const double per_frame =
        static_cast<double>(intra_bits + (interval - 1) * repeat_bits) / static_cast<double>(interval);
    return static_cast<int64_t>(std::ceil(per_frame * checked.info.frame_rate));
}

}  // namespace kvx::h264::enc
