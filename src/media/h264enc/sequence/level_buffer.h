// The coded picture buffer that a stream stating no HRD parameters is held to: the level's, filled at the level's
// largest rate while it has room (Annex C, with the bit rate and buffer that A.3.1 infers). It bounds every stream that
// the encoder writes, whether a rate control steers it or its quantisers are fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "media/h264enc/sequence/h264_encoder_params.h"

namespace kvx::h264::enc {

class LevelBuffer {
public:
    /// The buffer of the level that `params` state, from full; none where that is no level of Table A-1.
    static std::optional<LevelBuffer> of(const H264EncoderParams& params);

    /// The quantiser to code a frame again with, from `used_qp`, where one of its pictures (a frame, or the two
    /// fields of a pair, of `bits` each) exceeds what the buffer holds by its decoding time; else `used_qp`.
    int least_qp(int used_qp, std::span<const int64_t> bits) const;
    /// Takes out the pictures of a frame, each at its decoding time, and lets in what arrives until the next.
    void remove(std::span<const int64_t> bits);

private:
    LevelBuffer(double size, double arrival_per_field) : size_(size), arrival_per_field_(arrival_per_field) {}

    double size_;  ///< In bits.
    double arrival_per_field_;
    double fullness_ = size_;
};

}  // namespace kvx::h264::enc
