// Decides how many bits a granule may spend: more than the mean when it is harder than those before it, or when the
// reservoir is full.
#pragma once

#include "media/audio/mpeg/encoder/framing/encoder_setup.h"
#include "media/audio/mpeg/encoder/layer3/tuning.h"

namespace kvx::mpa {

struct Allowance {
    float entropy;   ///< the perceptual entropy to aim at
    int least_bits;  ///< What is not spent of these is lost.
    int most_bits;
};

class BitBudget {
public:
    BitBudget(const EncoderSetup& setup, const Tuning& tuning);

    /// The frame's padding slot is main data that it may spend, as it may spend what earlier frames left.
    void start_frame(int main_data_begin, int padding_bytes);
    Allowance allow(float entropy, bool has_short_block);
    /// `spectral_bits` of the `bits` that a granule took have bought `entropy`.
    void spend(int bits, int spectral_bits, float entropy);

private:
    void follow(float entropy);

    bool vbr_;
    int mean_bits_;
    int largest_frame_bits_;  ///< for one granule
    int capacity_;
    /// With a variable rate this is a credit against the mean, and not bound by what the format can hold back.
    int reservoir_ = 0;
    int unfilled_bits_ = 0;  ///< in the frames before this one
    // The entropies of an easy and of a hard granule.
    float easy_;
    float hard_;
    float entropy_per_bit_ = 0.5f;
};

}  // namespace kvx::mpa
