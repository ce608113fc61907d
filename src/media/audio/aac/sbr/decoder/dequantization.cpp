/*
 * Fills energy and noise ratio for the QMF bands from kx up to k2, at index 0 onwards. A coupled
 * pair takes its level from channel 0 and splits it by the balance in channel 1.
 */
#include "media/audio/aac/sbr/decoder/dequantization.h"

#include <bit>
#include <numbers>

namespace kvx::aac::sbr {
namespace {

constexpr int kCentreBalance = 12;

// No sound comes near these limits. They keep sums and products of energies finite.
constexpr int kMaxHalfOctaves = 128;
constexpr int kMaxNoiseValue = 48;

constexpr float power_of_two(int exponent) {
    // Writes the exponent field of an IEEE float directly, so the exponent must lie between -126
    // and 127.
    return std::bit_cast<float>((127 + exponent) << 23);
}

/// Twice the left channel's share of the level, by balance.
constexpr auto kPan = [] {
    std::array<float, 2 * kCentreBalance + 1> pan{};
    // Balance 12 gives 1 to both channels; 13 gives 4/3 to the left and, read from the mirrored
    // place 11, 2/3 to the right. The two always add up to 2.
    for (int b = 0; b < std::ssize(pan); ++b) pan[b] = 2 / (1 + power_of_two(kCentreBalance - b));
    return pan;
}();

float pan(int balance, int channel) {
    const int left = std::clamp(balance, 0, 2 * kCentreBalance);
    return kPan[channel == 0 ? left : 2 * kCentreBalance - left];
}

float envelope_energy(int value, bool coarse_steps) {
    // A fine value of 5 gives 2^8 times the root of 2; a coarse 2 counts as 4 and gives 2^8.
    const int half_octaves = std::clamp(coarse_steps ? 2 * value : value, 0, kMaxHalfOctaves);
    return power_of_two(6 + half_octaves / 2) * (half_octaves % 2 ? std::numbers::sqrt2_v<float> : 1);
}

float noise_ratio(int value) {
    return power_of_two(6 - std::clamp(value, -kMaxNoiseValue, kMaxNoiseValue));
}

}  // namespace

Original sbr_dequantize(const ElementFrame& frame, int channel, int envelope, const SBRFrequencyTables& tables) {
    const SBRChannelFrame& level = frame.channels[frame.bs_coupling ? 0 : channel];
    const SBRChannelFrame& balance = frame.channels[1];
    const int floor = level.grid.noise_floor_of(envelope);

    Original original;
    for (int k = tables.kx(), m = 0; k < tables.k2(); ++k, ++m) {
        original.energy[m] = envelope_energy(level.envelopes[envelope][k], level.coarse_steps);
        original.noise_ratio[m] = noise_ratio(level.noise_floors[floor][k]);
        if (!frame.bs_coupling) continue;
        // Fine balances count in half steps, so 24 is the centre here and is halved to 12.
        original.energy[m] *= pan(balance.envelopes[envelope][k] >> (level.coarse_steps ? 0 : 1), channel);
        original.noise_ratio[m] *= pan(balance.noise_floors[floor][k], channel);
    }
    return original;
}

}  // namespace kvx::aac::sbr
