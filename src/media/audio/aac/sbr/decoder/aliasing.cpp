/*
 * Finds from the covariances of the low bands where a tone straddles a border, carries these
 * degrees to the patched bands, and draws together the gains of bands that such borders link. A
 * degree at m belongs to the border between m - 1 and m, which is why the gain code looks at m +
 * 1.
 */
#include "media/audio/aac/sbr/decoder/aliasing.h"

#include <cmath>

namespace kvx::aac::sbr {
namespace {

float reflection_coefficient(const SubbandCovariance& band) {
    // A silent band counts as 0, which also avoids a division by zero.
    return band.phi11 > 0 ? std::clamp(-band.phi01.real() / band.phi11, -1.0f, 1.0f) : 0;
}

/// Draws the gains of a group towards their mean, and keeps the group's energy.
void equalize(const Envelope& envelope, const BandValues& degrees, int first, int end, BandValues& gain) {
    float patched = kEnergyFloor, before = 0;
    for (int m = first; m < end; ++m) {
        patched += envelope.energy[m];
        before += gain[m] * gain[m] * envelope.energy[m];
    }
    float after = kEnergyFloor;
    for (int m = first; m < end; ++m) {
        // From here to the square root below, gain holds squares, since energies and not
        // amplitudes are averaged.
        gain[m] = std::lerp(gain[m] * gain[m], before / patched, std::max(degrees[m], degrees[m + 1]));
        after += gain[m] * envelope.energy[m];
    }
    for (int m = first; m < end; ++m) gain[m] = std::sqrt(gain[m] * (before / after));
}

}  // namespace

BandValues aliasing_degrees(std::span<const SubbandCovariance> low_bands, const SBRFrequencyTables& tables) {
    BandValues low{};
    for (int k = 2; k < tables.k0; ++k) {
        const float sign = k % 2 == 0 ? 1 : -1;
        // The sign folds odd bands onto even ones, so that one set of comparisons serves both.
        const auto leaning = [&](int band) { return sign * reflection_coefficient(low_bands[band]); };
        if (leaning(k) >= 0) continue;
        const float below = leaning(k - 1);
        if (below < 0) low[k] = 1;
        if (leaning(k - 2) > 0) low[below < 0 ? k - 1 : k] = 1 - below * below;
    }

    BandValues degrees{};
    for (const Patch& patch : tables.patches)
        for (int m = 1; m < patch.bands; ++m) degrees[patch.target - tables.kx() + m] = low[patch.source + m];
    return degrees;
}

void reduce_aliasing(const Envelope& envelope, const BandValues& degrees, int bands, BandValues& gain) {
    const auto joins_next = [&](int m) { return degrees[m + 1] != 0 && !envelope.near_sinusoid[m]; };
    for (int m = 0; m < bands - 1; ++m) {
        if (!joins_next(m)) continue;
        const int first = m;
        while (m < bands - 1 && joins_next(m)) ++m;
        // With degrees set at 3 and 4, the group is bands 2 to 4; if band 4 is near a sinusoid, it
        // is left out.
        equalize(envelope, degrees, first, m < bands - 1 && envelope.near_sinusoid[m] ? m : m + 1, gain);
    }
}

void cancel_sinusoid_images(std::span<QmfSlot> slots, const BandAdjustment& adjustment) {
    constexpr float kLeakage = 0.00815f;
    constexpr float kQuadrature[] = {0, 1, 0, -1};
    for (int m = 0; m < adjustment.bands; ++m) {
        if (adjustment.sine[m] == 0) continue;
        const int k = adjustment.first_band + m;
        const float amplitude = (k % 2 == 0 ? kLeakage : -kLeakage) * adjustment.sine[m];
        for (size_t n = 0; n < slots.size(); ++n) {
            const float image = amplitude * kQuadrature[(adjustment.sine_index + n) % 4];
            slots[n].re[k - 1] -= image;
            slots[n].re[k + 1] += image;
        }
    }
}

}  // namespace kvx::aac::sbr
