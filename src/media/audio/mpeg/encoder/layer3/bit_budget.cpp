/*
 * Turns the perceptual entropy of a granule into a bit allowance, by comparing it with two
 * drifting marks and with the fullness of the reservoir. In a frame start_frame() comes first;
 * then allow() and spend() alternate, one pair per granule, since allow() moves the marks and
 * spend() updates the reservoir and the entropy per bit that the next allow() reads.
 */
#include "media/audio/mpeg/encoder/layer3/bit_budget.h"

#include <algorithm>

#include "media/audio/mpeg/encoder/layer3/frame_queue.h"

namespace kvx::mpa {
namespace {

constexpr int kMaxCredit = 1 << 24;

/// A multiple of the mean bits that grows with the fullness of the reservoir.
struct Share {
    float when_empty;
    float more_when_full;

    float at(float fullness) const { return when_empty + more_when_full * fullness; }
};

struct Shares {
    Share easy;
    Share hard;
};

constexpr Shares kLongBlockShares = {{0.7f, 0.35f}, {0.9f, 0.5f}};
constexpr Shares kShortBlockShares = {{0.8f, 0.2f}, {0.95f, 0.55f}};

}  // namespace

BitBudget::BitBudget(const EncoderSetup& setup, const Tuning& tuning)
    : vbr_(setup.vbr),
      mean_bits_(bits_per_granule(setup.header)),
      capacity_(8 * (setup.vbr ? reservoir_capacity(setup.header) : reservoir_room(setup.header))) {
    FrameHeader largest = setup.header;
    largest.bitrate_index = kMaxBitrateIndex;
    largest_frame_bits_ = bits_per_granule(largest);
    const auto lines = static_cast<float>(tuning.long_blocks.line_limit * setup.header.channels());
    easy_ = 2.755f * lines;
    hard_ = 3.045f * lines;
}

void BitBudget::start_frame(int main_data_begin, int padding_bytes) {
    unfilled_bits_ = 8 * main_data_begin;
    if (!vbr_) reservoir_ = unfilled_bits_ + 8 * padding_bytes;
}

// The two marks drift towards the signal, and keep a sixth of its entropy between them.
void BitBudget::follow(float entropy) {
    const float least_span = entropy / 6;
    if (entropy < easy_) {
        const float shortfall = easy_ - entropy;
        easy_ -= 0.14f * shortfall;
        hard_ = std::max(hard_ - 0.07f * shortfall, easy_ + least_span);
    } else if (entropy > hard_) {
        easy_ = std::min(easy_ + 0.3f * (entropy - hard_), entropy - least_span);
        hard_ = entropy;
    } else {
        easy_ += 0.3f * (entropy - easy_);
        hard_ += 0.07f * (entropy - hard_);
        if (hard_ - easy_ < least_span) {
            // The entropy keeps its relative place while the span widens: with marks at 580 and
            // 620, an entropy of 600 lies halfway, so they move to 550 and 650.
            easy_ = entropy - (entropy - easy_) / std::max(hard_ - easy_, 1.0f) * least_span;
            hard_ = easy_ + least_span;
        }
    }
    easy_ = std::max(easy_, 0.0f);
}

Allowance BitBudget::allow(float entropy, bool has_short_block) {
    // Measured before follow() moves the marks, and without an upper bound: with marks at 1000 and
    // 1500, an entropy of 2000 gives 2.
    const float difficulty = std::max(0.0f, (entropy - easy_) / std::max(hard_ - easy_, 1.0f));
    if (!has_short_block) follow(entropy);

    const Shares& shares = has_short_block ? kShortBlockShares : kLongBlockShares;
    const auto mean = static_cast<float>(mean_bits_), reservoir = static_cast<float>(reservoir_);
    // The comparison also keeps a constant rate with a capacity of 0 from dividing by it.
    const float fullness = vbr_ || reservoir_ < capacity_ ? reservoir / static_cast<float>(capacity_) : 1;
    const float easy = shares.easy.at(fullness), hard = shares.hard.at(fullness);
    const float wanted = std::min(mean * (easy + 0.8f * difficulty * (hard - easy)), reservoir + 0.7f * mean);

    const int most = vbr_ ? std::min(mean_bits_ + reservoir_, largest_frame_bits_) : mean_bits_ + reservoir_;
    // At a constant rate, spending less would overfill the reservoir: with a mean of 3000, 4000 in
    // reserve and a capacity of 4088, `most` is 7000 and `least` 2912, which leaves exactly 4088.
    const int least = std::min(vbr_ ? unfilled_bits_ : most - capacity_, most);
    return {std::max(wanted, static_cast<float>(least)) * entropy_per_bit_, least, most};
}

void BitBudget::spend(int bits, int spectral_bits, float entropy) {
    if (spectral_bits > 0)
        entropy_per_bit_ = 0.9f * entropy_per_bit_ + 0.1f * entropy / static_cast<float>(spectral_bits);
    // The cap keeps the credit of a long quiet stretch at a variable rate from overflowing the
    // int.
    reservoir_ = std::min(reservoir_ + mean_bits_ - bits, kMaxCredit);
}

}  // namespace kvx::mpa
