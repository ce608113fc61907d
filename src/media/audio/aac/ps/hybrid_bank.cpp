/*
 * Splits the lowest QMF bands with short filters, passes the others through, and later sums the
 * parts back. HybridLayout::of() builds the two layouts once, and a frame must be synthesized with
 * the layout it was analyzed with, since its bands are known by index alone. The one state between
 * frames is the filter input kept in HybridAnalysis, which doesn't depend on the layout.
 */
#include "media/audio/aac/ps/hybrid_bank.h"

#include <algorithm>
#include <numbers>

namespace kvx::aac::ps {
namespace {

// Holds a reference to the prototype, which must outlive it.
struct Split {
    const Prototype& prototype;
    int parts;

    /// Two parts are split by a real filter, more by a complex one.
    std::complex<double> tap(int q, int n) const {
        const int offset = n - kHybridTaps / 2;
        // The prototype is symmetric and stored up to its centre: taps 0 and 12 both read entry 0,
        // tap 6 reads entry 6.
        const double weight = prototype[kHybridTaps / 2 - std::abs(offset)];
        const double turn = 2 * std::numbers::pi * offset / parts;
        // For two parts, q = 0 leaves the weights as they are and q = 1 flips the sign of the odd
        // offsets. For eight parts, q = 0 turns by a sixteenth of a circle per tap.
        return parts == 2 ? weight * std::cos(turn * q) : weight * std::polar(1.0, turn * (q + 0.5));
    }
};

HybridLayout make_layout(const std::vector<Split>& splits, std::span<const SubBand> parts,
                         std::span<const uint8_t> upper_stereo_bands) {
    HybridLayout layout;
    for (const SubBand& part : parts) {
        layout.bands.push_back({part.qmf_band, part.stereo_band, part.centre});
        // `splits` is indexed by QMF band, so it must list the bands from 0 without a gap.
        const Split& split = splits[part.qmf_band];
        auto& filter = layout.filters.emplace_back();
        // Adding the taps of two parts merges them into one band at no extra cost in analysis. A
        // negative `second_q` means there is no second part.
        for (int n = 0; n < kHybridTaps; ++n)
            filter[n] = Complex32(split.tap(part.q, n) + (part.second_q < 0 ? 0 : split.tap(part.second_q, n)));
    }
    // The whole bands follow the split ones: after three splits the first is QMF band 3, with its
    // centre at 3.5.
    for (int k = static_cast<int>(splits.size()); const int stereo_band : upper_stereo_bands) {
        layout.bands.push_back({k, stereo_band, k + 0.5});
        ++k;
    }
    return layout;
}

}  // namespace

const HybridLayout& HybridLayout::of(BandMode mode) {
    static const HybridLayout coarse =
        make_layout({{kSplitIn8Of20, 8}, {kSplitIn2Of20, 2}, {kSplitIn2Of20, 2}}, kSubBandsOf20, kUpperStereoBandsOf20);
    static const HybridLayout fine = make_layout(
        {{kSplitIn12Of34, 12}, {kSplitIn8Of34, 8}, {kSplitIn4Of34, 4}, {kSplitIn4Of34, 4}, {kSplitIn4Of34, 4}},
        kSubBandsOf34, kUpperStereoBandsOf34);
    return mode == BandMode::k34 ? fine : coarse;
}

void HybridAnalysis::analyze(std::span<const QmfSlot, kSlots> slots, std::span<const QmfSlot, kSlots> ahead,
                             const HybridLayout& layout, HybridFrame& frame) {
    // All five inputs are kept up even if the layout splits fewer, so that a change of layout
    // finds its history filled.
    for (int k = 0; k < kMaxSplitBands; ++k) {
        Input& input = inputs_[k];
        std::copy_n(&input.re[kSlots], kHistory, input.re.begin());
        std::copy_n(&input.im[kSlots], kHistory, input.im.begin());
        for (int n = 0; n < kSlots; ++n) {
            input.re[kHistory + n] = ahead[n].re[k];
            input.im[kHistory + n] = ahead[n].im[k];
        }
    }

    frame.resize(layout.bands.size());
    for (size_t band = 0; band < layout.filters.size(); ++band) {
        const Input& input = inputs_[layout.bands[band].qmf_band];
        BandSignal sum{};
        for (int tap = 0; tap < kHybridTaps; ++tap) {
            // The filter runs backwards over the input: tap 0 is the oldest slot and takes the
            // last coefficient.
            const Complex32 weight = layout.filters[band][kHistory - tap];
            for (int n = 0; n < kSlots; ++n) {
                sum.re[n] += weight.real() * input.re[n + tap] - weight.imag() * input.im[n + tap];
                sum.im[n] += weight.real() * input.im[n + tap] + weight.imag() * input.re[n + tap];
            }
        }
        frame[band] = sum;
    }
    for (size_t band = layout.filters.size(); band < frame.size(); ++band) {
        const int k = layout.bands[band].qmf_band;
        for (int n = 0; n < kSlots; ++n) {
            frame[band].re[n] = slots[n].re[k];
            frame[band].im[n] = slots[n].im[k];
        }
    }
}

void hybrid_synthesis(const HybridFrame& frame, const HybridLayout& layout, std::span<QmfSlot, kSlots> slots) {
    // The parts of a band are accumulated below, so the slots must start at zero.
    std::ranges::fill(slots, QmfSlot{});
    for (size_t band = 0; band < frame.size(); ++band) {
        const int k = layout.bands[band].qmf_band;
        for (int n = 0; n < kSlots; ++n) {
            slots[n].re[k] += frame[band].re[n];
            slots[n].im[k] += frame[band].im[n];
        }
    }
}

}  // namespace kvx::aac::ps
