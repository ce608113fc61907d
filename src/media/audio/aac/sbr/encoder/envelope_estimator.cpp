/*
 * Turns subband energies into one quantised value for each band of each envelope. The grid gives
 * an envelope's slots, and its resolution picks the band table. The energy there, per slot and QMF
 * band, passes through quantize() into the frame; where a flagged sinusoid lies in the band, a
 * scaled peak replaces the mean.
 */
#include "media/audio/aac/sbr/encoder/envelope_estimator.h"

#include <cmath>

namespace kvx::aac::sbr {
namespace {

// Tests lower edges alone, so a wide band finds the flag of any narrow band that begins in it.
bool holds_sinusoid(const SBRChannelFrame& frame, const Borders& f_high, int first, int end) {
    for (int band = 0; band < band_count(f_high); ++band)
        if (frame.bs_add_harmonic[band] && f_high[band] >= first && f_high[band] < end) return true;
    return false;
}

/// The strongest QMF band stands for a sinusoid, less what the other bands will bring.
float sinusoid_energy(const SubbandAnalysis& analysis, int first_slot, int end_slot, int first, int end) {
    float peak = 0;
    for (int k = first; k < end; ++k) peak = std::max(peak, analysis.energy(first_slot, end_slot, k, k + 1));
    return peak * (end - first > 2 ? 0.39810726f : end - first == 2 ? 0.5f : 1);
}

int quantize(float energy, bool coarse_steps) {
    constexpr float kEnergyOfZero = 64;
    // 64 or less gives 0; 256 is two octaves up and gives 2 in coarse steps, 4 in fine ones. kTiny
    // keeps the logarithm finite for silence.
    const float octaves = std::max(std::log2(energy / kEnergyOfZero + kTiny), 0.0f);
    return static_cast<int>(octaves * (coarse_steps ? 1.0f : 2.0f) + 0.5f);
}

}  // namespace

void sbr_estimate_envelope(const SubbandAnalysis& analysis, const SBRFrequencyTables& tables, SBRChannelFrame& frame) {
    const Grid& grid = frame.grid;
    for (int l = 0; l < grid.envelopes; ++l) {
        // The time slot before a transient has some of its energy already.
        const int first_slot = grid.first_slot(l);
        const int end_slot = grid.first_slot(l + 1) - (l + 1 == grid.transient_envelope() ? kQmfSlotsPerTimeSlot : 0);

        const Borders& bands = tables.envelope_bands(grid.bs_freq_res[l]);
        for (int band = 0; band < band_count(bands); ++band) {
            // Likewise the lowest QMF band has some of the core's.
            const int end = bands[band + 1];
            // A lowest band of two QMF bands is measured on one at high resolution but on both at
            // low. The width test keeps the range from becoming empty.
            const int first = bands[band] + (band == 0 && end - bands[0] > (grid.bs_freq_res[l] ? 1 : 2));
            const float energy =
                holds_sinusoid(frame, tables.f_high, bands[band], end)
                    ? sinusoid_energy(analysis, first_slot, end_slot, first, end)
                    : analysis.energy(first_slot, end_slot, first, end) / static_cast<float>(end - first);
            set_band(frame.envelopes[l], bands, band,
                     quantize(energy / static_cast<float>(end_slot - first_slot), frame.coarse_steps));
        }
    }
}

}  // namespace kvx::aac::sbr
