// Makes the encoder's settings consistent. It repairs whatever it can and refuses only what it can't guess.
#pragma once

#include <optional>
#include <string>

#include "media/h264enc/sequence/h264_encoder_params.h"

namespace kvx::h264::enc {

/// kInvalidParams for an impossible picture size or one that no level holds, kInvalidStream for an unknown profile or
/// bit depth, and kNotImplemented for 4:4:4.
Status CheckParams(H264EncoderParams& params);

/// What no level up to the highest that the decoder takes holds, in words: the picture size or the macroblock rate.
/// For settings whose frame rate is already checked.
std::optional<std::string> level_excess(const H264EncoderParams& params);

/// A rate that the timing information can express; the default one for a rate that is not positive.
double usable_frame_rate(double frame_rate);

}  // namespace kvx::h264::enc
