// Frames for the filters' tests, each exactly as large as its allocation.
#pragma once

#include <gtest/gtest.h>

#include "adapters/filters/filters.h"
#include "adapters/filters/frame_view.h"
#include "api/component_params.h"
#include "api/media_sample.h"
#include "support/judge.h"

namespace kovix::codecs {

using support::Bytes;

Ref<VideoStreamInfo> video(int width, int height, int color_format, int stride = 0);

struct Frame {
    /// Filled with `kUnwritten`.
    explicit Frame(Ref<VideoStreamInfo> description);
    static Frame noise(Ref<VideoStreamInfo> description, unsigned seed = 1);

    static constexpr uint8_t kUnwritten = 0xEE;

    FrameFormat format() const { return *FrameFormat::of(*info); }
    kvx::Plane<uint8_t> plane(int index) { return format().view(bytes.data()).planes[index]; }
    /// Over this frame's memory, which is all data or all room.
    Ref<MediaSample> sample(bool full);

    Ref<VideoStreamInfo> info;
    Bytes bytes;
};

/// Opens the filter and gives it one frame. Answers the `CodecError`.
int run_filter(const Ref<Codec>& filter, Frame& input, Frame& output, const CodecParams* params = nullptr);

/// Expects the colour-format filter to succeed.
Frame converted(Frame input, Ref<VideoStreamInfo> target);

/// What ffmpeg makes of a frame with the given output options.
Bytes ffmpeg_filter(const Frame& input, const std::string& pixel_format, const std::string& options);

}  // namespace kovix::codecs
