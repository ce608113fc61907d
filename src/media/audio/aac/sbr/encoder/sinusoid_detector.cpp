/*
 * Flags bands where the original has a tone that its source would not bring. may_start() first
 * decides from the transients of this frame and the last whether tones may begin. If so, the later
 * halves are searched and double hits dropped; if not, running flags can just go on or end. Flags
 * and events carry over, so each frame must pass through once, in order.
 */
#include "media/audio/aac/sbr/encoder/sinusoid_detector.h"

#include <algorithm>
#include <cmath>

namespace kvx::aac::sbr {
namespace {

using Flags = SinusoidDetector::Flags;

// As a predicted share this is 15 / 16, since tonality is share / (1 - share).
constexpr float kTonal = 15;

/// The tonalities of the QMF bands of one band.
struct Profile {
    void add(float tonality) {
        peak = std::max(peak, tonality);
        sum += tonality;
        product *= tonality;
        ++count;
    }

    /// The geometric mean over the arithmetic one: small when one value stands out.
    double sbr_sfm() const { return count < 2 || product <= 0 ? 1 : std::pow(product, 1.0 / count) * count / sum; }

    float peak = 0;
    double sum = 0;
    // A double, since seven tonalities near 2^20 would overflow a float. A single 0 makes the
    // product 0, and sbr_sfm() then gives 1, as for a flat band.
    double product = 1;
    int count = 0;
};

struct Comparison {
    // Taking the source as at least 1 keeps a weak one from inflating the ratio: 20 against 0.1
    // gives 20, not 200.
    float ratio() const { return original.peak / std::max(source.peak, 1.0f); }

    Profile original, source;
};

Flags detect_in_half(const SubbandAnalysis& analysis, const Borders& f_high, int half) {
    constexpr float kMissingRatio = 25;
    constexpr double kPeaky = 0.1, kFlat = 0.3;
    const int bands = band_count(f_high);
    std::array<Comparison, kQmfBands> comparisons;
    for (int band = 0; band < bands; ++band) {
        for (int k = f_high[band]; k < f_high[band + 1]; ++k) {
            comparisons[band].original.add(analysis.tonality(half, k));
            comparisons[band].source.add(analysis.source_tonality(half, k));
        }
    }

    const auto patched_with_tone = [&](int band) { return band >= 0 && comparisons[band].ratio() < 1 / kTonal; };
    Flags flags;
    for (int band = 0; band < bands; ++band) {
        // The first test that applies decides. Several QMF bands need a spike over a flat source:
        // 1000, 1, 1, 1 has a flatness of about 0.02. A lone QMF band has no shape to judge, so a
        // neighbour must have a source over 15 times as tonal as its original. That look at the
        // band above is why the profiles are filled in a loop of their own.
        const auto& [original, source] = comparisons[band];
        if (comparisons[band].ratio() > kMissingRatio)
            flags[band] = true;
        else if (original.peak > kTonal && original.count > 1)
            flags[band] = original.sbr_sfm() < kPeaky && source.sbr_sfm() > kFlat;
        else if (original.peak > kTonal && band + 1 < bands)
            flags[band] = patched_with_tone(band - 1) || patched_with_tone(band + 1);
    }
    return flags;
}

/// A tone on the border of two bands shows in both. The stronger keeps it.
void drop_doubles(const SubbandAnalysis& analysis, const Borders& f_high, Flags& flags) {
    struct Peak {
        int k;
        float tonality;
    };
    const auto peak_of = [&](int band) {
        const int half = SubbandAnalysis::kHalves - (f_high[band + 1] - f_high[band] > 1 ? 1 : 2);
        Peak peak{f_high[band], 0};
        for (int k = f_high[band]; k < f_high[band + 1]; ++k)
            if (analysis.tonality(half, k) > peak.tonality) peak = {k, analysis.tonality(half, k)};
        return peak;
    };
    for (int band = 1; band + 1 < band_count(f_high); ++band) {
        if (!flags[band - 1] || !flags[band]) continue;
        const Peak lower = peak_of(band - 1), upper = peak_of(band);
        // Peaks count as one tone just when their QMF bands adjoin, and on a tie the lower band
        // loses its flag.
        if (upper.k == lower.k + 1) flags.reset(lower.tonality > upper.tonality ? band : band - 1);
    }
}

}  // namespace

bool SinusoidDetector::may_start(const FrameEvents& events, const Grid& grid) {
    constexpr int kNearSlots = 9;
    // A transient beyond the end of its frame belongs to the next.
    const bool holds_transient =
        events.onset ? *events.onset < grid.borders[grid.envelopes] : last_events_.onset && !last_held_transient_;
    // If the last frame held a transient put off from the one before, its own events have no
    // onset, and the earliest stands in.
    const int since_onset = kTimeSlots + grid.borders[0] - last_events_.onset.value_or(FrameEvents::kEarliestOnset);
    const bool follows_transient = last_held_transient_ && std::abs(since_onset) < kNearSlots;
    last_events_ = events;
    last_held_transient_ = holds_transient;
    return holds_transient || follows_transient;
}

Flags SinusoidDetector::sbr_detect_sinusoids(const SubbandAnalysis& analysis, const Borders& f_high,
                                             const FrameEvents& events, const Grid& grid) {
    // Comes before the early return because it must record the events of frames without sinusoids
    // too.
    const bool starting = may_start(events, grid);
    if (!starting && running_.none()) return {};

    Flags flags;
    for (int half = starting ? 2 : 0; half < SubbandAnalysis::kHalves; ++half)
        flags |= detect_in_half(analysis, f_high, half);
    if (starting)
        drop_doubles(analysis, f_high, flags);
    else
        flags &= running_;
    running_ = flags;
    return flags;
}

}  // namespace kvx::aac::sbr
