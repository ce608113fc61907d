// Makes H.264 streams with the judge, and runs the decoder over them.
#pragma once

#include <string>
#include <vector>

#include "media/h264dec/h264_video_decoder.h"
#include "support/judge.h"

namespace kvx::test {

using support::Bytes;

inline constexpr char kNoisyPattern[] = "testsrc2=s=350x286:r=25:d=1,noise=alls=12:allf=t";
inline constexpr char kSmallPattern[] = "testsrc2=s=96x64:r=25:d=0.48,noise=alls=12:allf=t";

Bytes encode(const std::string& source, const std::string& options);
/// The judge's pictures, plane after plane.
Bytes reference_pictures(ByteSpan stream, const std::string& output_options = "");
/// The units of a stream, each with its start code.
std::vector<Bytes> split_units(ByteSpan stream);

struct Picture {
    Bytes samples;
    Status status;
    double time;
    FrameType type;
    PictureStructure structure;
    ColorFormat format;
    Bytes user_data;
};

struct Decoding {
    std::vector<Picture> pictures;
    std::vector<Status> failures;

    /// Calls the decoder until it has used up `input`, or without one until it has no picture left.
    void feed(H264VideoDecoder& decoder, std::optional<ByteSpan> input, double time = kNoTime);
    Bytes samples() const;
    bool is_sound() const;
};

H264VideoDecoderParams with_threads(int count);
Decoding decode(ByteSpan stream, H264VideoDecoderParams params = with_threads(1));

}  // namespace kvx::test
