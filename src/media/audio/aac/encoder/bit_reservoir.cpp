#include "media/audio/aac/encoder/bit_reservoir.h"

#include <algorithm>

#include "media/audio/aac/headers/syntax_elements.h"

namespace kvx::aac {
namespace {

/// Multiples of the average bits that the easiest and the hardest frames get, and what a full reservoir adds to each.
struct Spending {
    float easy;
    float hard;
    float easy_bonus;
    float hard_bonus;
};
constexpr Spending kLongSpending{0.7f, 0.9f, 0.35f, 0.5f};
constexpr Spending kShortSpending{0.8f, 0.95f, 0.2f, 0.55f};

/// The part of the average bits that a budget may take on top of the savings; the rest is left for side information.
constexpr float kCapShare = 0.7f;

/// Where the extremes of a frame's entropy start, in bits a coded line, before frames have moved them.
constexpr float kFirstLowEntropyPerLine = 2.61f;
constexpr float kFirstHighEntropyPerLine = 3.19f;

/// When one extreme of the entropy moves outwards, the other follows by this part of the way.
constexpr float kFollowShare = 0.1f;

}  // namespace

BitReservoir::BitReservoir(int average_bits, int channels, int coded_lines)
    : average_bits_(average_bits),
      capacity_(channels * kMaxBitsPerChannel),
      low_entropy_(kFirstLowEntropyPerLine * static_cast<float>(channels * coded_lines)),
      high_entropy_(kFirstHighEntropyPerLine * static_cast<float>(channels * coded_lines)) {}

float BitReservoir::relative_entropy(float entropy) {
    const float range = high_entropy_ - low_entropy_;
    const float relative = range > 0 ? std::clamp((entropy - low_entropy_) / range, 0.0f, 1.0f) : 0;
    if (entropy > high_entropy_) {
        low_entropy_ += kFollowShare * (entropy - high_entropy_);
        high_entropy_ = entropy;
    } else if (entropy > 0 && entropy < low_entropy_) {
        high_entropy_ -= kFollowShare * (low_entropy_ - entropy);
        low_entropy_ = entropy;
    }
    return relative;
}

int BitReservoir::budget(std::optional<float> entropy, bool short_windows) {
    const auto saved = static_cast<float>(saved_bits_);
    const auto average = static_cast<float>(average_bits_);
    const float fill = std::max(saved / static_cast<float>(capacity_), 0.0f);
    const float difficulty = entropy ? relative_entropy(*entropy) : 0.5f;

    const Spending& spending = short_windows ? kShortSpending : kLongSpending;
    const float least = spending.easy + spending.easy_bonus * fill;
    const float most = spending.hard + spending.hard_bonus * fill;
    return static_cast<int>(std::min((least + difficulty * (most - least)) * average, saved + kCapShare * average));
}

// A decoder's buffer holds no more than the capacity, so neither savings nor debts beyond it count.
void BitReservoir::spend(int bits) {
    saved_bits_ = std::clamp(available() - bits, -capacity_, capacity_);
}

void BitReservoir::charge(int bits) {
    saved_bits_ = std::clamp(saved_bits_ - bits, -capacity_, capacity_);
}

}  // namespace kvx::aac
