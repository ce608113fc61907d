/*
 * Chooses scalefactors that keep the noise of each audible band near its masking threshold and are
 * still cheap to code. Bands are first estimated on their own, then brought into one window of
 * codable values, then smoothed by a shortest path; the result is given as offsets below the
 * highest scalefactor. Each step works on what the one before left in `audible_`, so their order
 * is fixed. The caller's `magnitudes` change too: bands with nothing to code are zeroed.
 */
#include "media/audio/aac/encoder/scalefactor_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "media/audio/aac/codewords.h"
#include "media/audio/aac/encoder/quantizer.h"

namespace kvx::aac {
namespace {

/// How many scalefactors from the estimate upwards are tried.
constexpr int kTrials = 5;

/// log10 of the growth of the noise per scalefactor step, over the bits in a decade.
constexpr float kEntropyPerStep = 0.1125f / 3.32f;

/// A band that has something to code.
struct AudibleBand {
    int band;
    ScalefactorRange range;
    int scalefactor;
};

class NoiseShaper {
public:
    NoiseShaper(const AacChannelCoding& channel, Frame& magnitudes) : channel_(channel), magnitudes_(magnitudes) {}

    /// Gives each band the scalefactor that its threshold allows.
    void estimate() {
        for (int band = 0; band < channel_.band_count(); ++band) {
            if (const std::optional<AudibleBand> audible = estimate(band))
                audible_.push_back(*audible);
            else
                std::ranges::fill(channel_.lines_of(band, magnitudes_), 0.0f);
        }
    }

    /// Brings all scalefactors within the largest difference that can be coded.
    void limit_spread() {
        // The floor is the smallest scalefactor, raised where the window would otherwise end short
        // of a band's `lowest`, below which values grow too large to code. If the largest
        // difference were 60, scalefactors 100 and 180 with lowest values 90 and 165 would give a
        // floor of 105 and become 105 and 165.
        int floor = kMaxScalefactor;
        for (const AudibleBand& audible : audible_) floor = std::min(floor, audible.scalefactor);
        for (const AudibleBand& audible : audible_)
            floor = std::max(floor, audible.range.lowest - kMaxScalefactorDelta);
        window_ = {floor, std::min(floor + kMaxScalefactorDelta, kMaxScalefactor)};
        for (AudibleBand& audible : audible_) audible.scalefactor = window_.clamp(audible.scalefactor);
    }

    /// A shortest path through the bands: each scalefactor pays for its codeword and for straying from its estimate.
    void smooth(float entropy_per_bit) {
        if (audible_.empty()) return;
        std::vector<Candidates<uint8_t>> predecessors(audible_.size());
        // All costs begin at zero, so the path may start from any scalefactor of the window.
        Candidates<float> costs{};
        for (size_t i = 0; i < audible_.size(); ++i)
            costs = extend(costs, audible_[i], entropy_per_bit, predecessors[i]);

        auto choice = static_cast<int>(std::ranges::min_element(costs) - costs.begin());
        // Going backwards, `choice` moves from a band's entry to the one it was reached from most
        // cheaply. The value read for the first band goes unused.
        for (size_t i = audible_.size(); i-- > 0;) {
            audible_[i].scalefactor = window_.lowest + choice;
            choice = predecessors[i][choice];
        }
    }

    NoiseShape shape() const {
        NoiseShape shape;
        if (audible_.empty()) return shape;
        const auto [lowest, highest] = std::ranges::minmax(audible_, {}, &AudibleBand::scalefactor);
        shape.lowest_scalefactor = lowest.scalefactor;
        for (const AudibleBand& audible : audible_) {
            shape.offsets[audible.band] = highest.scalefactor - audible.scalefactor;
            const MaskedBand& masked = channel_.bands[audible.band];
            const float noise = error_at(audible.band, audible.scalefactor).energy;
            // A band adds margin only while its noise is below the threshold: threshold 100, noise
            // 10 and 8 lines add 8.
            if (noise > 0 && noise < masked.threshold)
                shape.noise_margin += std::log10(masked.threshold / noise) * static_cast<float>(masked.lines);
        }
        fill_gaps(shape.offsets);
        return shape;
    }

private:
    /// A value for each scalefactor of the window.
    template <typename T>
    using Candidates = std::array<T, kMaxScalefactorDelta + 1>;

    QuantizationError error_at(int band, int scalefactor) const {
        return aac_quantise_band_error(channel_.lines_of(band, magnitudes_),
                                       channel_.lines_of(band, channel_.spectrum).data(), scalefactor);
    }

    std::optional<AudibleBand> estimate(int band) const {
        const MaskedBand& masked = channel_.bands[band];
        // A band weaker than its threshold is masked entirely. Past this test the energy is
        // positive, so `roots` is not zero in the division below.
        if (masked.threshold <= 0 || masked.threshold > masked.energy) return std::nullopt;

        // The noise of the power-law quantiser is about 4/27 * 2^(3/8 * gain) * sum(sqrt|x|).
        float roots = 0;
        for (const float line : channel_.lines_of(band, channel_.spectrum)) roots += std::sqrt(std::abs(line));
        // Solves the formula for the gain at which the noise equals the threshold. With `roots` 27
        // and a threshold of 32, log2(8) * 8 / 3 gives 8.
        const auto gain = static_cast<int>(std::log2(6.75 * masked.threshold / roots) * 8 / 3 + 0.5);

        const ScalefactorRange range = aac_quant_gain_range(channel_.lines_of(band, magnitudes_));
        const int first = range.clamp(kScalefactorOffset + gain);
        int best = first;
        QuantizationError least = error_at(band, first);
        // The formula is only approximate, and a coarser scalefactor can happen to give less
        // error. On a tie the finer one stays.
        for (int scalefactor = first + 1; scalefactor <= range.clamp(first + kTrials - 1); ++scalefactor) {
            const QuantizationError error = error_at(band, scalefactor);
            if (error.energy < least.energy) {
                least = error;
                best = scalefactor;
            }
        }
        if (least.silent) return std::nullopt;
        return AudibleBand{band, range, best};
    }

    /// The cheapest way to each scalefactor of `audible`, from the costs of the band before.
    Candidates<float> extend(const Candidates<float>& before, const AudibleBand& audible, float entropy_per_bit,
                             Candidates<uint8_t>& predecessors) const {
        const std::span<const Codeword> codewords = scalefactor_codewords();
        // The price in bits of one step away from the estimate: 16 lines at an `entropy_per_bit`
        // of 0.5 make it about 1.08.
        const float step_cost =
            kEntropyPerStep * static_cast<float>(channel_.bands[audible.band].lines) / entropy_per_bit;
        Candidates<float> costs;
        // Scalefactors outside the band's own range stay at infinity, which keeps the path away
        // from them.
        costs.fill(std::numeric_limits<float>::infinity());
        for (int scalefactor = window_.clamp(audible.range.lowest); scalefactor <= window_.clamp(audible.range.highest);
             ++scalefactor) {
            const int to = scalefactor - window_.lowest;
            for (int from = 0; from <= kMaxScalefactorDelta; ++from) {
                const float cost =
                    before[from] + static_cast<float>(codewords[to - from + kMaxScalefactorDelta].length);
                if (cost >= costs[to]) continue;
                costs[to] = cost;
                predecessors[to] = static_cast<uint8_t>(from);
            }
            costs[to] += step_cost * static_cast<float>(std::abs(scalefactor - audible.scalefactor));
        }
        return costs;
    }

    /// Silent bands inside a section still need a scalefactor; repeating a neighbour's is cheapest.
    void fill_gaps(ScalefactorOffsets& offsets) const {
        // Bands before the first audible one take its offset, and later gaps repeat the last one
        // seen. With offset 4 at band 2 and 0 at band 5, bands 0 to 4 get 4 and the rest 0.
        // `audible_` must not be empty here, which `shape` has checked.
        int offset = offsets[audible_.front().band];
        auto next = audible_.begin();
        for (int band = 0; band < channel_.band_count(); ++band) {
            if (next != audible_.end() && next->band == band) offset = offsets[(next++)->band];
            offsets[band] = offset;
        }
    }

    const AacChannelCoding& channel_;
    Frame& magnitudes_;
    // In ascending order of band, which `fill_gaps` relies on.
    std::vector<AudibleBand> audible_;
    ScalefactorRange window_{};
};

}  // namespace

NoiseShape shape_noise(const AacChannelCoding& channel, Frame& magnitudes, float entropy_per_bit) {
    NoiseShaper shaper(channel, magnitudes);
    shaper.estimate();
    shaper.limit_spread();
    shaper.smooth(entropy_per_bit);
    return shaper.shape();
}

}  // namespace kvx::aac
