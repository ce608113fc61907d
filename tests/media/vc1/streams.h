// Encodes small clips, and holds the judge's decode, our decoder's and the encoder's reconstruction side by side.
#pragma once

#include <functional>
#include <optional>

#include "media/vc1/encoder/vc1_video_encoder.h"
#include "support/files.h"
#include "support/signals.h"

namespace kvx::vc1_test {

using support::Bytes;
using support::Clip;

inline constexpr double kRate = 25;

VC1EncoderParams settings(int profile, int step, bool deblocking = false, int quantizer = 3);

struct Encoded {
    Bytes stream;
    Bytes reconstruction;  ///< In the order of the pictures' times.
    std::string types;     ///< I, P or B, in the same order.
};
/// `prepare` may set what the encoder is told of each picture, by its index.
using Preparation = std::function<void(int, VideoData&)>;
Encoded encode(Clip clip, VideoEncoderParams&& params, const Preparation& prepare = {});

struct Decoded {
    Bytes pictures;
    std::vector<double> times;
    int damaged = 0;
    /// The failure of the splitter's or the decoder's start, or else the decoder's first status but success or a wait
    /// for more input.
    Status complaint = Status::kOk;
};
/// Splits and decodes `stream` up to the first failure. With `is_sound`, any status but success (or a wait for more
/// input) fails the running test, also damage that the decoder concealed. With `first_time`, the first unit begins
/// then and the others have no time of their own.
Decoded decode(const Bytes& stream, int threads, bool is_sound = false, std::optional<double> first_time = {});

/// The units of a stream of start codes, each from its start code up to the next one.
std::vector<Bytes> units_of(const Bytes& stream);
using support::joined;

/// The judge's decode, of an RCV file or one of start codes.
Bytes judge(const Bytes& stream);

/// The judge, the encoder's reconstruction and the decoder give the same pictures.
void expect_exact(const Clip& clip, VideoEncoderParams&& params, double least_psnr, const Preparation& prepare = {});

}  // namespace kvx::vc1_test
