/*
 * Derives a reverberated copy of the mono signal, one hybrid band at a time. process() first sums
 * the power of each stereo band, turns it into a gain per slot through that band's Ducker, and
 * then runs each hybrid band through its Reverberator with those gains. Duckers and delay lines
 * carry their state from frame to frame, so frames must come in order and in the layout chosen at
 * construction.
 */
#include "media/audio/aac/ps/decorrelator.h"

#include <algorithm>
#include <numbers>

namespace kvx::aac::ps {
namespace {

// `delay` is in whole slots and must not exceed kMaxDelay; the fractional part is applied as a
// phase rotation.
struct LinkConstants {
    int delay;
    double feedback;
    double fractional_delay;
};
constexpr LinkConstants kLinkConstants[] = {
    {3, 0.65143905753106, 0.43}, {4, 0.56471812200776, 0.75}, {5, 0.48954165955695, 0.347}};

constexpr int kAllPassDelay = 2;
constexpr double kAllPassFractionalDelay = 0.39;
constexpr double kDecaySlope = 0.05;

// The QMF bands at which the all-pass filters and the long delay end.
constexpr int kAllPassBands = 23;
constexpr int kLongDelayBands = 35;

/// Beyond this a power comes from damage, and would leave the recursions infinite for good.
constexpr float kMaxPower = 1e30f;

// A delay of d slots turns a band centred at c by -pi * d * c: 0.39 slots at centre 0.5 give
// -0.195 pi. A negative centre turns the other way.
Complex32 rotation_of(double fractional_delay, double centre) {
    return Complex32(std::polar(1.0, -std::numbers::pi * fractional_delay * centre));
}

/// Without the standard operator's search for infinities.
Complex32 times(Complex32 a, Complex32 b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

Decorrelator::Decorrelator(BandMode mode) : layout_(&HybridLayout::of(mode)), duckers_(stereo_bands(mode)) {
    const auto decay_cutoff = std::ssize(layout_->filters);
    for (const HybridBand& band : layout_->bands) {
        // These bands get no links, so they are merely delayed and ducked: by 14 slots below QMF
        // band 35, by one from there on.
        if (band.qmf_band >= kAllPassBands) {
            reverberators_.push_back({band.qmf_band < kLongDelayBands ? kMaxDelay : 1});
            continue;
        }
        // One reverberator is pushed per band, so the vector's size is the index of the present
        // band. Ten bands past the split ones the decay is 0.5, and from twenty on it is 0, which
        // leaves a link as a plain delay.
        const double decay = std::clamp(1 - kDecaySlope * (std::ssize(reverberators_) - decay_cutoff), 0.0, 1.0);
        Reverberator reverberator{kAllPassDelay, rotation_of(kAllPassFractionalDelay, band.centre)};
        for (const LinkConstants& link : kLinkConstants)
            reverberator.links.push_back(
                {static_cast<float>(link.feedback * decay), rotation_of(link.fractional_delay, band.centre)});
        reverberators_.push_back(std::move(reverberator));
    }
}

// The peak rises at once but falls slowly, so the excess grows when power drops. From rest, powers
// 1 and 0 give gains 1 and about 0.65 (0.1875 / 0.287). In silence both sides of the comparison
// are 0 and the gain is 1, without a division.
float Decorrelator::Ducker::gain(float power) {
    constexpr float kPeakDecay = 0.76592833f, kSmoothing = 0.25f, kTransientImpact = 1.5f;
    peak = std::max(kPeakDecay * peak, power);
    smooth_power += kSmoothing * (power - smooth_power);
    smooth_excess += kSmoothing * (peak - power - smooth_excess);
    const float excess = kTransientImpact * smooth_excess;
    return excess > smooth_power ? smooth_power / excess : 1;
}

void Decorrelator::Reverberator::process(const BandSignal& input, const SlotValues& gains, BandSignal& output) {
    std::array<Complex32, kSlots> signal;
    for (int n = 0; n < kSlots; ++n) line[kMaxDelay + n] = {input.re[n], input.im[n]};
    for (int n = 0; n < kSlots; ++n) signal[n] = times(line[kMaxDelay + n - delay], rotation);
    // Keeps the newest kMaxDelay slots as the history for the next frame.
    std::copy_n(&line[kSlots], kMaxDelay, line.begin());

    for (size_t m = 0; m < links.size(); ++m) {
        Link& link = links[m];
        // Slots must go in order: the delays are short, so later slots read what earlier ones
        // wrote to the line in this same loop.
        for (int n = 0; n < kSlots; ++n) {
            const Complex32 entering = signal[n];
            signal[n] =
                times(link.line[kMaxDelay + n - kLinkConstants[m].delay], link.rotation) - link.feedback * entering;
            link.line[kMaxDelay + n] = entering + link.feedback * signal[n];
        }
        std::copy_n(&link.line[kSlots], kMaxDelay, link.line.begin());
    }
    // The gain is applied after the recursion, so ducking doesn't change what the delay lines
    // hold.
    for (int n = 0; n < kSlots; ++n) {
        output.re[n] = gains[n] * signal[n].real();
        output.im[n] = gains[n] * signal[n].imag();
    }
}

void Decorrelator::Reverberator::clear() {
    line = {};
    for (Link& link : links) link.line = {};
}

void Decorrelator::process(const HybridFrame& mono, int top_band, HybridFrame& decorrelated) {
    PerStereoBand<SlotValues> powers{};
    for (size_t k = 0; k < mono.size(); ++k) {
        SlotValues& power = powers[layout_->bands[k].stereo_band];
        for (int n = 0; n < kSlots; ++n) power[n] += mono[k].re[n] * mono[k].re[n] + mono[k].im[n] * mono[k].im[n];
    }

    PerStereoBand<SlotValues> gains;
    bool damaged = false;
    for (int n = 0; n < kSlots; ++n) {
        for (size_t b = 0; b < duckers_.size(); ++b) {
            gains[b][n] = duckers_[b].gain(powers[b][n]);
            // The negated comparison also catches a NaN, which would fail a plain test for too
            // much power.
            damaged |= !(powers[b][n] < kMaxPower);
        }
    }
    if (damaged) std::ranges::fill(duckers_, Ducker{});

    decorrelated.resize(mono.size());
    for (size_t k = 0; k < mono.size(); ++k) {
        const HybridBand& band = layout_->bands[k];
        reverberators_[k].process(mono[k], gains[band.stereo_band], decorrelated[k]);
        // Clearing follows the output, so that nothing of a damaged frame, or of a band without
        // signal, rings on into the next one.
        if (damaged || band.qmf_band >= top_band) reverberators_[k].clear();
    }
}

}  // namespace kvx::aac::ps
