/*
 * Replaces left and right by mid and side in a channel pair, for all bands or for those where it
 * pays. Both candidates are computed for the whole frame up front, so taking one band does not
 * disturb another. A band that is taken puts mid into the first channel and side into the second,
 * along with their energies, and the mask in `pair` records the outcome.
 */
#include "media/audio/aac/encoder/mid_side.h"

#include <algorithm>

namespace kvx::aac {
namespace {

/// The mid and side spectra of a pair, from which single bands are taken over.
class MidSideCandidates {
public:
    explicit MidSideCandidates(ElementCoding& pair) : left_(pair.storage[0]), right_(pair.storage[1]) {
        for (int i = 0; i < kFrameLength; ++i) {
            mid_[i] = (left_.spectrum[i] + right_.spectrum[i]) / 2;
            side_[i] = (left_.spectrum[i] - right_.spectrum[i]) / 2;
        }
        for (int band = 0; band < left_.band_count(); ++band) {
            mid_energy_[band] = energy_of(left_.lines_of(band, mid_));
            side_energy_[band] = energy_of(left_.lines_of(band, side_));
        }
    }

    /// Compares the perceptual entropies of both codings, given that mid and side must both keep to the lower
    /// threshold.
    bool is_cheaper(int band) const {
        const MaskedBand& left = left_.bands[band];
        const MaskedBand& right = right_.bands[band];
        const auto [lower, higher] = std::minmax(left.threshold, right.threshold);
        // Entropy follows log(energy / threshold), so sums of entropies compare as products, and
        // one factor `lower` cancels. With energies 100 and 100, thresholds 1 and 4, mid 80 and
        // side 20, 10000 > 6400 picks mid and side. A band silent in both channels compares 0 > 0
        // and stays as it is.
        return double{left.energy} * right.energy * lower > double{mid_energy_[band]} * side_energy_[band] * higher;
    }

    void take(int band) {
        std::ranges::copy(left_.lines_of(band, mid_), left_.lines_of(band, left_.spectrum).begin());
        std::ranges::copy(right_.lines_of(band, side_), right_.lines_of(band, right_.spectrum).begin());
        left_.bands[band].energy = mid_energy_[band];
        right_.bands[band].energy = side_energy_[band];
    }

private:
    AacChannelCoding& left_;
    AacChannelCoding& right_;
    Frame mid_;
    Frame side_;
    PerBand<float> mid_energy_;
    PerBand<float> side_energy_;
};

}  // namespace

void use_mid_side_everywhere(ElementCoding& pair) {
    MidSideCandidates candidates(pair);
    for (int band = 0; band < pair.storage[0].band_count(); ++band) candidates.take(band);
    pair.mid_side.ms_mask_present = MidSideMask::kAllBands;
    pair.mid_side.ms_used.fill(true);
}

void choose_mid_side_bands(ElementCoding& pair) {
    auto& [left, right] = pair.storage;
    MidSideCandidates candidates(pair);
    int chosen = 0;
    for (int band = 0; band < left.band_count(); ++band) {
        pair.mid_side.ms_used[band] = candidates.is_cheaper(band);
        if (!pair.mid_side.ms_used[band]) continue;
        candidates.take(band);
        // Noise in mid or side reaches both output channels, so both keep to the stricter
        // threshold. The next line copies the value just lowered.
        left.bands[band].threshold = std::min(left.bands[band].threshold, right.bands[band].threshold);
        right.bands[band].threshold = left.bands[band].threshold;
        ++chosen;
    }
    // Zero is tested first, so that a pair without bands gets kNone and not kAllBands.
    pair.mid_side.ms_mask_present = chosen == 0                   ? MidSideMask::kNone
                                    : chosen == left.band_count() ? MidSideMask::kAllBands
                                                                  : MidSideMask::kPerBand;
}

}  // namespace kvx::aac
