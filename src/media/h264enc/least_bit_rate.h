// The least bit rate that the encoder can keep to: what it makes of pictures of one colour that never change, at the
// coarsest quantiser. Below it rate control has nothing left to take away.
#pragma once

#include <cstdint>

#include "media/h264enc/sequence/h264_encoder_params.h"

namespace kvx::h264::enc {

/// In bit/s, for settings that have passed CheckParams: an I picture every key-frame interval and copies between,
/// each with the slices, fields and parameter sets that the settings give it. 0 where the trial can't be coded.
int64_t least_bit_rate(const H264EncoderParams& checked);

}  // namespace kvx::h264::enc
