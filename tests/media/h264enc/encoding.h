// Drives the H.264 encoder over a clip and keeps all that comes out.
#pragma once

#include <string>

#include "media/h264enc/h264_video_encoder.h"
#include "support/signals.h"

namespace kvx::h264::enc {

/// Constant quantiser and one slice, so that nothing depends on the machine.
H264EncoderParams test_params(int width, int height);

/// Lays noise that stands still over the lowest quarter of the luma. Then the scene analysis finds inter prediction so
/// good that it keeps every B picture.
support::Clip steadied(support::Clip clip);

/// A frame of `clip` in the sample format of `params`; its start time is its index.
void make_input(support::Clip& clip, int index, const H264EncoderParams& params, VideoData& frame);

/// The planes of a frame, without padding.
support::Bytes packed(const VideoData& frame);

struct Encoding {
    support::Bytes stream;
    support::Bytes source;          ///< What the encoder was given.
    support::Bytes reconstruction;  ///< In display order.
    std::string types;              ///< One letter for each frame, in coding order.
    std::vector<int> order;         ///< The display index of each.

    /// Passes one frame, or the end of the stream, with an output buffer of `room` bytes.
    Status feed(H264VideoEncoder& encoder, VideoData* in, size_t room);
};

/// With output buffers of the suggested size. Every call must succeed.
Encoding encode(support::Clip clip, H264EncoderParams params);

/// By the judge, which must have no complaint; in the sample format of `params`.
support::Bytes decode(const support::Bytes& stream, const H264EncoderParams& params);

}  // namespace kvx::h264::enc
