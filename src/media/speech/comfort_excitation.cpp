/*
 * Synthesises an excitation frame of a given level from a random seed, one subframe after the
 * other. Each subframe mixes the past excitation at a random lag with scaled Gaussian noise, then
 * solves a quadratic equation for the one size of four signed pulses that brings the energy to the
 * target. If the mixture is too strong for a solution, the noise alone takes its place. The seed
 * is advanced by each draw, so the order of the draws determines the output.
 */
#include "media/speech/comfort_excitation.h"

#include <cmath>

#include "primitives/speech/excitation.h"
#include "primitives/speech/functions.h"
#include "primitives/speech/vectors.h"

namespace kvx::speech {
namespace {

constexpr int kLargestPulse = 5000;

struct Pulse {
    int position;
    bool positive;
};
using Pulses = std::array<Pulse, 4>;

struct RandomParameters {
    PitchLag lag;
    Pulses pulses;
    int16_t pitch_gain;  ///< Q14, below one half.
};

RandomParameters random_excitation_parameters(int16_t& seed) {
    const int v = draw_random(seed), w = draw_random(seed), z = draw_random(seed);
    const auto pulse = [](int track, int slot, int sign) { return Pulse{5 * (slot & 7) + track, (sign & 1) != 0}; };
    // Each pulse has its own track of every fifth sample, the last one choosing between tracks 3
    // and 4: slot 7 of track 4 is position 39. The whole lag is 40 to 103, and fraction 0 comes up
    // twice as often as -1 or 1.
    return {.lag = {(v >> 2 & 63) + 40, (v & 3) == 3 ? 0 : (v & 3) - 1},
            .pulses = {pulse(0, v >> 8, v >> 11), pulse(1, v >> 12, v >> 15), pulse(2, w, w >> 3),
                       pulse(3 + (w >> 4 & 1), w >> 5, w >> 8)},
            .pitch_gain = wrap16(z & 0x1FFF)};
}

/// It has a quarter of the wanted energy.
Subframe scaled_gaussian_noise(int16_t gain, int16_t& seed) {
    Subframe noise;
    generate_gaussian_noise_s16(seed, noise);
    const int16_t amplitude = wrap16(gain + multiply_q15(gain, 19043));  // sqrt(40) / 4
    const int32_t factor = wrap32(multiply_halves(inv_sqrt_s32(sum_squares_shift_s16(noise)), amplitude));
    // Normalising keeps the factor's precision in 16 bits. The shifts cancel out, leaving about
    // sample * factor / 65536.
    const int shift = norm_shift_s32(factor);
    for (int16_t& sample : noise) {
        const int product = multiply_q15(sample, high_half(factor << shift));
        sample = saturate16(shift > 15 ? round_shift(product, shift - 15) : product << (15 - shift));
    }
    return noise;
}

int signed_sum(ConstSamples x, const Pulses& pulses, int shift) {
    int sum = 0;
    for (const Pulse& pulse : pulses) sum += (pulse.positive ? 1 : -1) * (x[pulse.position] >> shift);
    return sum;
}

/// The quadratic equation whose root is the size of the pulses, times 2^shift.
struct PulseEquation {
    int b;
    int64_t discriminant;
    int shift;

    int smaller_root() const {
        // The discriminant is doubled, hence the halving. With b = 2 and 72, the root is 6 and the
        // solutions are 4 and -8; 4 is taken, and a shift of 1 makes the pulses 2.
        const int root = std::min(static_cast<int>(std::sqrt(discriminant / 2)), INT16_MAX) & ~1;
        const int x = abs16(b + root) < abs16(root - b) ? -(b + root) : root - b;
        return saturate16(shift > 0 ? round_shift(x, shift) : x << -shift);
    }
};

PulseEquation equation_for_mixture(ConstSamples mixture, const Pulses& pulses, int32_t target) {
    const int shift = std::max(bit_length(largest_magnitude(mixture)) - 12, 0);
    const int b = signed_sum(mixture, pulses, shift) >> 1;
    return {b, (target >> 2 * shift) - int64_t{2} * sum_squares_shift_s16(mixture, shift) + 2 * b * b, 1 - shift};
}

/// The noise alone leaves three quarters of the energy to the pulses.
PulseEquation equation_for_noise(ConstSamples noise, const Pulses& pulses, int32_t target) {
    // Halved samples below 0x4000 sum to at most 0x8000 over four pulses; louder ones are
    // quartered to keep that bound.
    const bool loud = std::ranges::any_of(pulses, [&](Pulse pulse) { return abs16(noise[pulse.position]) >= 0x4000; });
    const int shift = loud ? 2 : 1;
    const int b = signed_sum(noise, pulses, shift);
    return {b, (int64_t{target} * 3 >> 2 * shift) + int64_t{2} * b * b, 2 - shift};
}

void generate_subframe(int16_t gain, Samples subframe, int16_t& seed) {
    const auto [lag, pulses, pitch_gain] = random_excitation_parameters(seed);
    interpolate_adaptive_codebook_s16(lag, subframe);
    const Subframe noise = scaled_gaussian_noise(gain, seed);
    for (int n = 0; n < kSubframeSize; ++n)
        subframe[n] = saturate16(multiply_q15(subframe[n], 2 * pitch_gain) + noise[n]);

    // Twice the wanted energy. A gain of 80 is a level of 10 in Q3, so 40 samples have an energy
    // of 4000, and this is 8000.
    const int32_t target = (5 * gain >> 2) * gain;
    PulseEquation equation = equation_for_mixture(subframe, pulses, target);
    // No pulse size can bring the mixture down to the target. The equation for noise adds only
    // non-negative terms, so it has a real root.
    if (equation.discriminant < 0) {
        std::ranges::copy(noise, subframe.begin());
        equation = equation_for_noise(noise, pulses, target);
    }
    const int size = std::clamp(equation.smaller_root(), -kLargestPulse, kLargestPulse);
    for (const Pulse& pulse : pulses)
        subframe[pulse.position] = saturate16(subframe[pulse.position] + (pulse.positive ? size : -size));
}

}  // namespace

void generate_comfort_excitation(int16_t gain, Samples frame, int16_t& seed) {
    if (gain == 0) {
        std::ranges::fill(frame, 0);
        return;
    }
    // The first subframe must be finished first, as it becomes part of the second one's past.
    for (const int index : {0, 1}) generate_subframe(gain, subframe_of(frame, index), seed);
}

}  // namespace kvx::speech
