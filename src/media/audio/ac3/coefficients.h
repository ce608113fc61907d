// From the mantissas of an audio block to the transform coefficients of its channels (ATSC A/52 7.3 to 7.5).
#pragma once

#include "media/audio/ac3/audio_block.h"

namespace kvx::ac3 {

/// The noise that stands in for mantissas without bits.
class Dither {
public:
    static constexpr unsigned kMultiplier = 47989;
    static constexpr float kScale = 0.35355338f / 32768;

    /// Between -0.707 and 0.707.
    float next() {
        const auto first = static_cast<int16_t>(state_ * kMultiplier);
        state_ = static_cast<uint16_t>(state_ * (kMultiplier * kMultiplier));
        return static_cast<float>(first + static_cast<int16_t>(state_)) * kScale;
    }

    /// What `next` gives for `count` bins in a row, at most a block's, each times 2^-exponent of its bin.
    void fill(const uint8_t* exponents, int count, float* values);

private:
    uint16_t state_ = 1;
};

/// By coded channel.
using BlockCoefficients = std::array<Coefficients, kMaxChannels>;

/// Reads the mantissas, and undoes coupling and rematrixing.
void ac3_decode_mantissas(BitReader& bits, const BitStreamInfo& bsi, const AudioBlock& block, int output_mode,
                          Dither& dither, BlockCoefficients& coefficients);

}  // namespace kvx::ac3
