/*
 * Scales the generated high range, envelope by envelope, to the energies that were sent, and mixes
 * in noise and sinusoids. For each envelope it gathers the targets, measures the energy present,
 * derives the levels and applies them to the slots in place. Past levels, running sinusoids and
 * the noise and sine positions carry over from one envelope and frame to the next, so envelopes
 * must be handled in order.
 */
#include "media/audio/aac/sbr/decoder/envelope_adjuster.h"

#include <numeric>

#include "media/audio/aac/sbr/decoder/aliasing.h"
#include "media/audio/aac/sbr/decoder/noise_table.h"

namespace kvx::aac::sbr {
namespace {

constexpr BandAdjustment::Noise kNoise = [] {
    BandAdjustment::Noise noise{};
    for (size_t i = 0; i < noise.re.size(); ++i) {
        // Past its end the table starts again. The start index passed on can be as high as
        // kNoiseTableSize, so a run must be able to read beyond the table.
        noise.re[i] = kNoiseTable[i % kNoiseTableSize][0];
        noise.im[i] = kNoiseTable[i % kNoiseTableSize][1];
    }
    return noise;
}();

/// The mean energy of each QMF band or, without interpolation, of each of `bands`.
BandValues estimate_energy(std::span<const QmfSlot> slots, const Borders& bands, bool bs_interpol_freq, bool real) {
    const int kx = bands.front(), count = bands.back() - kx;
    BandValues energy;
    sbr_energy_f32(slots, kx, count, energy);
    // Real samples carry about half the energy of complex ones, hence the factor of 2.
    const float scale = (real ? 2.0f : 1.0f) / static_cast<float>(slots.size());
    for (int m = 0; m < count; ++m) energy[m] *= scale;
    if (bs_interpol_freq) return energy;

    for (int band = 0; band < band_count(bands); ++band) {
        const auto first = energy.begin() + (bands[band] - kx), end = energy.begin() + (bands[band + 1] - kx);
        std::fill(first, end, std::accumulate(first, end, 0.0f) / static_cast<float>(end - first));
    }
    return energy;
}

}  // namespace

void EnvelopeAdjuster::sbr_hf_adjust(std::span<QmfSlot> high, const Configuration& configuration,
                                     const ElementFrame& frame, int channel, const BandValues* aliasing) {
    const Grid& grid = frame.channels[channel].grid;
    const SBRHeader& header = configuration.header;
    const SBRFrequencyTables& tables = configuration.tables;
    const bool real = aliasing != nullptr;
    if (frame.reset) noise_index_ = 0;

    for (int l = 0; l < grid.envelopes; ++l) {
        auto slots = high.subspan(grid.first_slot(l), grid.first_slot(l + 1) - grid.first_slot(l));
        Envelope envelope = describe(frame, channel, l, tables);
        // Measured before assemble, which overwrites these slots.
        envelope.energy =
            estimate_energy(slots, tables.envelope_bands(grid.bs_freq_res[l]), header.bs_interpol_freq, real);
        Levels levels = calculate_levels(envelope, configuration);
        if (real) reduce_aliasing(envelope, *aliasing, tables.M(), levels.gain);

        // There is no usable past after a reset. With the history filled with the present levels,
        // smoothing gives back those same levels, as the weights add up to 1.
        if (frame.reset && l == 0) remember(levels, kSmoothedSlots);
        const bool smooth = !header.bs_smoothing_mode && !envelope.transient && !real;
        // The levels are constant within an envelope, so once kSmoothedSlots slots have been
        // remembered, smoothing changes nothing and the remaining slots can go in one run. A
        // shorter envelope just ends the loop early.
        for (size_t n = 0; smooth && n < kSmoothedSlots && !slots.empty(); ++n) {
            assemble(slots.first(1), smoothed(levels, tables.M()), envelope, tables, real);
            remember(levels, 1);
            slots = slots.subspan(1);
        }
        assemble(slots, levels, envelope, tables, real);
        // Envelopes that are not smoothed are remembered too, since a later one may be smoothed
        // from them.
        remember(levels, slots.size());
        // Stored by absolute QMF band, so that the next frame can look them up even if its kx
        // differs.
        if (l == grid.envelopes - 1) running_sinusoids_ = envelope.sinusoids << tables.kx();
    }
    // A transient on the closing border of this frame belongs to the first envelope of the next.
    starts_with_transient_ = grid.transient_envelope() == grid.envelopes;
}

Envelope EnvelopeAdjuster::describe(const ElementFrame& frame, int channel, int l,
                                    const SBRFrequencyTables& tables) const {
    const SBRChannelFrame& data = frame.channels[channel];
    const int transient = data.grid.transient_envelope();
    Envelope envelope{sbr_dequantize(frame, channel, l, tables)};
    envelope.transient = l == transient || (l == 0 && starts_with_transient_);
    if (data.bs_add_harmonic.none()) return envelope;

    // A new sinusoid begins with the frame's transient.
    const Borders& bands = tables.envelope_bands(data.grid.bs_freq_res[l]);
    for (int band = 0; band < band_count(tables.f_high); ++band) {
        // The sinusoid sits in the middle of its band, rounded down: a band from 20 to 23 puts it
        // at 21.
        const int k = (tables.f_high[band] + tables.f_high[band + 1]) / 2;
        if (!data.bs_add_harmonic[band] || (l < transient && !running_sinusoids_[k])) continue;
        envelope.sinusoids.set(k - tables.kx());
        // Finds the envelope band around k, whose borders may be coarser than f_high, and marks it
        // whole.
        const auto above = std::ranges::upper_bound(bands, k);
        for (int near = above[-1]; near < above[0]; ++near) envelope.near_sinusoid.set(near - tables.kx());
    }
    return envelope;
}

Levels EnvelopeAdjuster::smoothed(const Levels& levels, int bands) const {
    constexpr float kPresentWeight = 0.3333333f;
    constexpr float kPastWeights[kSmoothedSlots] = {0.3015028f, 0.2181695f, 0.1151638f, 0.0318305f};
    Levels result = levels;
    for (int m = 0; m < bands; ++m) {
        result.gain[m] *= kPresentWeight;
        result.noise[m] *= kPresentWeight;
    }
    for (size_t age = 0; age < kSmoothedSlots; ++age) {
        // Age 0 is the slot just before the present one, so the caller must remember the present
        // levels only after this.
        const PastLevels& past = past_[(newest_ - age) % kSmoothedSlots];
        for (int m = 0; m < bands; ++m) {
            result.gain[m] += kPastWeights[age] * past.gain[m];
            result.noise[m] += kPastWeights[age] * past.noise[m];
        }
    }
    return result;
}

void EnvelopeAdjuster::remember(const Levels& levels, size_t slots) {
    for (size_t n = 0; n < std::min(slots, kSmoothedSlots); ++n)
        past_[++newest_ % kSmoothedSlots] = {levels.gain, levels.noise};
}

void EnvelopeAdjuster::assemble(std::span<QmfSlot> slots, Levels levels, const Envelope& envelope,
                                const SBRFrequencyTables& tables, bool real) {
    // Noise is silenced after smoothing, or past noise would leak back in. levels is a copy, so
    // the history keeps the noise as calculated.
    if (envelope.transient || envelope.sinusoids.any()) {
        for (int m = 0; m < tables.M(); ++m)
            if (envelope.transient || envelope.sinusoids[m]) levels.noise[m] = 0;
    }
    const BandAdjustment adjustment{tables.kx(), tables.M(), levels.gain,      levels.noise,
                                    levels.sine, kNoise,     noise_index_ + 1, sine_index_};
    sbr_adjust_f32(slots, adjustment);
    // Uses the same adjustment, and thus the same sine phase, as the call before, so the positions
    // may move on only afterwards.
    if (real) cancel_sinusoid_images(slots, adjustment);

    const int count = static_cast<int>(slots.size());
    // Noise advances by one entry per band and slot: 6 slots of 20 bands move it by 120. The sine
    // has a period of four slots, so 6 slots from 3 lead to 1.
    noise_index_ = (noise_index_ + count * tables.M()) % kNoiseTableSize;
    sine_index_ = (sine_index_ + count) % 4;
}

}  // namespace kvx::aac::sbr
