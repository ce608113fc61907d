/*
 * Fits a frame's masking thresholds to an entropy budget in two stages. The first raises the noise
 * of the bands by a common loudness step, over a few rounds, and pins a band once it passes its
 * ceiling. If too much entropy is still left, the second gives up weak bands outright. Both stages
 * change the caller's bands through spans and pointers, and both rely on entropies measured before
 * adapt_thresholds runs.
 */
#include "media/audio/psychoacoustics/threshold_adaptation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kvx {
namespace {

/// Loudness grows with about this root of the energy.
constexpr float kLoudnessRoot = 4.35f;
// Stands in for the logarithm of zero; being finite, it keeps sums and differences usable.
constexpr float kLogOfZero = -1e8f;
constexpr int kMaxRounds = 3;
constexpr float kTolerance = 0.02f;
constexpr int kHoleLevels = 4;

float log_or_floor(float value) {
    return value > 0 ? std::log10(value) : kLogOfZero;
}

float loudness_of(float energy) {
    return std::pow(energy, 1 / kLoudnessRoot);
}

/// Raises all thresholds by a common step in the loudness domain. Bands that reach their ceiling stay there.
class LoudnessRaiser {
public:
    // Bands already above their ceiling are fixed at once and keep their threshold, while their
    // entropy still counts towards the total.
    explicit LoudnessRaiser(std::span<const MaskedChannel> channels) {
        for (const MaskedChannel& channel : channels) {
            for (MaskedBand& band : channel.bands) {
                Noise noise{&band, loudness_of(band.threshold), loudness_of(band.min_snr * band.energy)};
                noise.fixed = noise.above_ceiling();
                account(noise);
                noises_.push_back(noise);
            }
        }
    }

    float entropy() const { return fixed_entropy_ + active_.entropy; }

    void approach(float target) {
        for (int round = 0; round < kMaxRounds; ++round) {
            // Without active lines mean_loudness would divide by zero. A target of 1000 counts as
            // met within 20.
            if (active_.lines == 0 || std::abs(target - entropy()) <= kTolerance * target) break;
            raise(std::max(0.0f, mean_loudness(target - fixed_entropy_) - mean_loudness(active_.entropy)));
        }
        for (const Noise& noise : noises_) noise.band->threshold = std::pow(noise.loudness, kLoudnessRoot);
    }

private:
    struct Noise {
        MaskedBand* band;
        float loudness;
        float ceiling;
        bool fixed = false;

        bool above_ceiling() const { return !band->unconstrained && loudness > ceiling; }
    };

    /// Sums over the audible bands whose thresholds can still rise.
    struct ActiveSums {
        float entropy = 0;
        float lines = 0;
        float log_energy = 0;
    };

    /// The noise loudness that, in every active band alike, leaves them `entropy`.
    float mean_loudness(float entropy) const {
        // Solves entropy = log_energy - kLoudnessRoot * lines * log10(loudness) for the loudness.
        // With 10 lines, a log_energy sum of 60 and an entropy of 20, the exponent is 40 / 43.5 =
        // 0.92: a loudness of 8.3, which is a threshold of 10^4.
        return std::pow(10.0f, (active_.log_energy - entropy) / (kLoudnessRoot * active_.lines));
    }

    void account(const Noise& noise) {
        const MaskedBand& band = *noise.band;
        if (band.entropy <= 0) return;
        if (noise.fixed) {
            fixed_entropy_ += band.entropy;
            return;
        }
        active_.entropy += band.entropy;
        active_.lines += static_cast<float>(band.lines);
        active_.log_energy += static_cast<float>(band.lines) * band.log_energy;
    }

    void raise(float step) {
        // Only the active sums start over. Fixed bands are skipped below, so their entropy has to
        // stay in fixed_entropy_, where account adds it once.
        active_ = {};
        for (Noise& noise : noises_) {
            if (noise.fixed) continue;
            noise.loudness += step;
            noise.fixed = noise.above_ceiling();
            if (noise.fixed) noise.loudness = noise.ceiling;

            MaskedBand& band = *noise.band;
            const float log_ratio = band.log_energy - kLoudnessRoot * log_or_floor(noise.loudness);
            band.entropy =
                band.energy > 0 && log_ratio > 0 ? log_ratio * static_cast<float>(band.lines) : MaskedBand::kHole;
            account(noise);
        }
    }

    std::vector<Noise> noises_;
    ActiveSums active_;
    float fixed_entropy_ = 0;
};

/// Walks a channel from its highest band down, visiting each band in all groups before the next.
class DownwardScan {
public:
    explicit DownwardScan(const MaskedChannel& channel) : channel_(channel), remaining_(channel.bands.size()) {}

    MaskedBand* next_audible_up_to(float energy) {
        const auto groups = static_cast<size_t>(channel_.groups);
        while (remaining_ > 0) {
            --remaining_;
            // The remainder picks the group and the quotient the band: two groups of three bands
            // are visited at indices 5, 2, 4, 1, 3, 0.
            MaskedBand& band =
                channel_.bands[remaining_ % groups * (channel_.bands.size() / groups) + remaining_ / groups];
            if (band.energy <= energy && band.entropy >= 0) return &band;
        }
        return nullptr;
    }

private:
    MaskedChannel channel_;
    size_t remaining_;
};

/// Drops bands of at most `level` energy, from the channels in turn, until `excess` entropy is gone. Returns the rest.
float drop_bands(std::span<const MaskedChannel> channels, float level, float excess) {
    std::vector<DownwardScan> scans(channels.begin(), channels.end());
    // A pass takes at most one band from each channel and checks the excess only afterwards, so
    // the result may fall below zero.
    for (bool dropped = true; dropped && excess > 0;) {
        dropped = false;
        for (DownwardScan& scan : scans) {
            MaskedBand* band = scan.next_audible_up_to(level);
            if (!band) continue;
            excess -= band->entropy;
            // A threshold above the energy leaves nothing audible, and kHole keeps later scans
            // from counting the band again.
            band->threshold = 10 * band->energy;
            band->entropy = MaskedBand::kHole;
            band->unconstrained = true;
            dropped = true;
        }
    }
    return excess;
}

/// Gives up the weakest bands first, in levels that rise from the least band energy to the mean.
void make_holes(std::span<const MaskedChannel> channels, float excess, float energy_floor) {
    float sum = 0;
    float count = 0;
    float least = std::numeric_limits<float>::max();
    for (const MaskedChannel& channel : channels) {
        for (const MaskedBand& band : channel.bands) {
            sum += band.energy;
            least = std::min(least, band.energy);
            ++count;
        }
    }
    least = std::max(least, energy_floor);
    const float mean = std::max(sum / count, energy_floor);
    // The levels rise geometrically: from a least energy of 1 to a mean of 16 they are 2, 4, 8 and
    // 16. Bands above the last level are kept, so some excess may remain.
    for (int level = 1; level <= kHoleLevels && excess > 0; ++level)
        excess = drop_bands(channels, least * std::pow(mean / least, static_cast<float>(level) / kHoleLevels), excess);
}

}  // namespace

void MaskedBand::measure_entropy() {
    log_energy = log_or_floor(energy);
    // Ten lines at energy 10^6 and threshold 10^4 give 10 * (6 - 4) = 20.
    entropy = energy > threshold ? (log_energy - log_or_floor(threshold)) * static_cast<float>(lines) : kHole;
}

void relax_weaker_band(MaskedBand& mid, MaskedBand& side) {
    MaskedBand& weaker = side.energy < mid.energy ? side : mid;
    if (weaker.energy == 0 || mid.energy == side.energy) return;
    // Brings the weaker band's ceiling up to the stronger one's energy: at energies of 100 and 25,
    // min_snr grows fourfold. The return above keeps a zero energy out of this division.
    weaker.min_snr *= std::max(mid.energy, side.energy) / weaker.energy;
    if (weaker.min_snr >= 1) weaker.unconstrained = true;
}

bool adapt_thresholds(std::span<const MaskedChannel> channels, float target_entropy, const HolePolicy& policy) {
    LoudnessRaiser raiser(channels);
    if (raiser.entropy() < target_entropy) return false;
    raiser.approach(target_entropy);

    // approach has written its thresholds back by now; make_holes must come after it, or the
    // thresholds of dropped bands would be overwritten.
    const float excess = raiser.entropy() - policy.margin * target_entropy;
    if (excess <= 0) return false;
    make_holes(channels, excess, policy.energy_floor);
    return true;
}

}  // namespace kvx
