// Lets an element save bits on easy frames and spend them on hard ones.
#pragma once

#include <optional>

namespace kvx::aac {

class BitReservoir {
public:
    /// `coded_lines`, per channel, tells what range of perceptual entropies to expect at first.
    BitReservoir(int average_bits, int channels, int coded_lines);

    /// The bits to spend on a frame. The harder the frame is against those seen so far, and the fuller the reservoir,
    /// the more. A frame without an `entropy` counts as middling.
    int budget(std::optional<float> entropy, bool short_windows);

    /// What a frame may spend without running into debt.
    int available() const { return average_bits_ + saved_bits_; }

    void spend(int bits);
    /// Takes `bits` spent after the frame's own, as those that align the block.
    void charge(int bits);

private:
    /// Places `entropy` between the recent extremes, from 0 to 1, and lets the extremes follow it.
    float relative_entropy(float entropy);

    int average_bits_;
    int capacity_;
    int saved_bits_ = 0;
    float low_entropy_;
    float high_entropy_;
};

}  // namespace kvx::aac
