// Runs the decoder over a whole stream, and judges pictures against ffmpeg's.
#pragma once

#include <string>

#include "media/mpeg2/decoder/mpeg2_video_decoder.h"
#include "support/files.h"

namespace kvx::mpeg2 {

using support::Bytes;

/// The planes back to back.
Bytes bytes_of(const VideoData& picture);

struct Decoded {
    std::vector<Bytes> frames;
    std::vector<double> times;
    std::string types;  ///< One letter for each frame; lower case for a damaged one.
    Status first_failure = Status::kOk;

    bool operator==(const Decoded&) const = default;
};

/// For a decoder that finds the stream's type and size in the stream. If `lent`, the decoder is lent fresh memory for
/// each picture, which holds a value that shows where a row is left unwritten.
Status open_decoder(MPEG2VideoDecoder& decoder, ByteSpan stream, int thread_count = 1,
                    int flags = VideoDecoderParams::kReorder, bool lent = false);
/// Hands over the whole stream as one unit, goes on after failures, and drains.
Decoded decode_all(MPEG2VideoDecoder& decoder, ByteSpan stream, double time = kNoTime);
Decoded decode_all(ByteSpan stream, int thread_count = 1, bool lent = false);

/// Any complaint of ffmpeg fails the running test.
std::vector<Bytes> judge_decode(ByteSpan stream, size_t frame_size);
/// No standard fixes the inverse transform, so two sound decoders differ a little.
void expect_same_picture(const Bytes& expected, const Bytes& actual);
/// Decodes with one thread and with many, into lent memory too, and compares all with ffmpeg.
void expect_decodes_like_the_judge(ByteSpan stream);

}  // namespace kvx::mpeg2
