/*
 * Decides how a frame should be divided in time: at a sudden rise of energy, into halves, or not
 * at all. Each call moves the scores on by a frame, refreshes the band thresholds, scores the new
 * slots and looks for a peak; the halves are compared only when there is none. Thresholds, scores
 * and the low range's energy persist, so a detector must see the consecutive frames of one
 * channel.
 */
#include "media/audio/aac/sbr/encoder/transient_detector.h"

#include <algorithm>
#include <cmath>

#include "media/audio/aac/headers/syntax_elements.h"

namespace kvx::aac::sbr {

TransientDetector::TransientDetector(const Setup& setup) : setup_(setup) {
    // The longer a frame lasts, the more readily it is split.
    const double excess_seconds = 1.0 * kFrameLength / setup.core_rate - 0.01;
    split_threshold_ = static_cast<float>(7.5e-5 / (excess_seconds * excess_seconds));
}

FrameEvents TransientDetector::detect(const SubbandAnalysis& analysis) {
    const std::optional<int> onset = sbr_detect_transient(analysis);
    return {onset, !onset && sbr_decide_split(analysis)};
}

/// A band's threshold follows the standard deviation of its energy.
void TransientDetector::update_thresholds(const SubbandAnalysis& analysis) {
    constexpr float kMinThreshold = 128000;
    constexpr int kEnd = 2 * kQmfSlots, kCount = kEnd - kCarried;
    std::array<float, kQmfBands> mean{}, variance{};
    for (int n = kCarried; n < kEnd; ++n)
        for (int k = 0; k < kQmfBands; ++k) mean[k] += analysis.energies(n)[k] / kCount;
    for (int n = kCarried; n < kEnd; ++n) {
        for (int k = 0; k < kQmfBands; ++k) {
            const float deviation = analysis.energies(n)[k] - mean[k];
            variance[k] += deviation * deviation / (kCount - 1);
        }
    }
    // An old threshold of 500000 and a deviation of 1000000 give 670000. The floor also keeps
    // score_band from dividing by zero.
    for (int k = 0; k < kQmfBands; ++k)
        thresholds_[k] = std::max(0.66f * thresholds_[k] + 0.34f * std::sqrt(variance[k]), kMinThreshold);
}

/// Each QMF slot scores the rise in energy across it, summed over one, two and three distances.
void TransientDetector::score_band(const SubbandAnalysis& analysis, int band) {
    const auto mean = [&](int t) { return (analysis.energies(2 * t)[band] + analysis.energies(2 * t + 1)[band]) / 2; };
    const auto score = [&](size_t slot, std::initializer_list<float> rises) {
        float sum = 0;
        // The sum runs on: with a threshold of 200000, rises of 300000, 100000 and 200000 add 0.5,
        // 1 and 2. The last pass of the loop below names slot 48, past the array, which the next
        // frame scores as its slot 16.
        for (const float rise : rises) {
            sum += rise;
            if (sum > thresholds_[band] && slot < scores_.size()) scores_[slot] += sum / thresholds_[band] - 1;
        }
    };

    constexpr int kFirst = kCarried / 2;
    score(kCarried,
          {mean(kFirst) - mean(kFirst - 1), mean(kFirst + 1) - mean(kFirst - 1), mean(kFirst + 1) - mean(kFirst - 2)});
    for (int t = kFirst; t < kFirst + kTimeSlots; ++t) {
        const float near = mean(t + 1) - mean(t), far = mean(t + 2) - mean(t - 1);
        score(2 * t + 1, {near, mean(t + 1) - mean(t - 1), far});
        score(2 * t + 2, {near, mean(t + 2) - mean(t), far});
    }
}

std::optional<int> TransientDetector::sbr_detect_transient(const SubbandAnalysis& analysis) {
    constexpr float kMinScore = 203.125f;
    constexpr float kPastPeak = 0.9f;
    // The last 16 scores become the first; the rest must be zero because score_band adds to them.
    std::fill(std::shift_left(scores_.begin(), scores_.end(), kQmfSlots), scores_.end(), 0.0f);
    update_thresholds(analysis);
    for (int k = 0; k < kQmfBands; ++k) score_band(analysis, k);

    // A score of 300 followed by 250, which is below 270, marks an onset. Slot 39 ends the search
    // and becomes slot 7 of the next frame, so the results run from 4 to 19 without a gap between
    // frames.
    constexpr int kFirst = kQmfSlotsPerTimeSlot * FrameEvents::kEarliestOnset;
    for (int n = kFirst; n < kFirst + kQmfSlots; ++n)
        if (scores_[n - 1] > kMinScore && scores_[n] < kPastPeak * scores_[n - 1]) return n / kQmfSlotsPerTimeSlot;
    return std::nullopt;
}

/// Sums the changes of level between the halves, each weighted by its band's share of the whole amplitude.
bool TransientDetector::sbr_decide_split(const SubbandAnalysis& analysis) {
    constexpr float kInaudible = 8e6f;
    constexpr int kHalf = kQmfSlots / 2;
    const SBRFrequencyTables& tables = setup_.tables;
    const float low_energy = analysis.energy(kHalf, kHalf + kQmfSlots, 0, tables.kx());
    const float total = (low_energy + low_energy_) / 2 + analysis.energy(0, kQmfSlots, tables.kx(), tables.k2()) + 2;
    low_energy_ = low_energy;

    float change = 0;
    for (int band = 0; band < band_count(tables.f_high); ++band) {
        const int first = tables.f_high[band], end = tables.f_high[band + 1];
        // The constant keeps the logarithm finite and mutes faint bands: two silent halves give 0,
        // and a step from 0 to 8e6 gives ln 2 before weighting.
        const float early = kInaudible + analysis.energy(0, kHalf, first, end);
        const float late = kInaudible + analysis.energy(kHalf, kQmfSlots, first, end);
        change += std::abs(std::log(late / early)) * std::sqrt((early + late) / total);
    }
    return change > split_threshold_;
}

}  // namespace kvx::aac::sbr
