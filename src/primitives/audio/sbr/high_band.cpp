/*
 * Measures, copies upwards and shapes complex subband signals, `kLanes` bands at a time. The outer
 * loops step over bands and the inner ones walk the slots in time order, so the running sums and
 * the last two samples stay in registers. No state outlives a call: earlier samples come in as
 * leading slots, and the noise and sine positions by value. Slots are loaded in whole registers,
 * so they must be readable past the last band asked for, and the patch, energy and adjustment
 * steps also write their padded run in full.
 */
#include "primitives/audio/sbr/high_band.h"

#include "primitives/signal/lanes_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

using Floats = Lanes<kLanes>;
using Complex = ComplexLanes<kLanes>;

inline Floats load(const float* src) {
    return load_lanes<kLanes>(src);
}

/// Every variant covers the same bands, whatever the width of its registers.
constexpr int padded(int bands) {
    return round_up(bands, QmfSlot::kPadding);
}

inline Floats square(const Complex& z) {
    return z.re * z.re + z.im * z.im;
}

// The second factor is the conjugated one, so the order matters: a = i, b = 1 gives i, but a = 1,
// b = i gives -i.
inline Complex times_conjugate(const Complex& a, const Complex& b) {
    return {a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im};
}

}  // namespace

void sbr_covariance_f32(std::span<const QmfSlot> slots, std::span<SubbandCovariance> bands) {
    const size_t last = slots.size() - 1;
    for (size_t k = 0; k < bands.size(); k += kLanes) {
        const Complex x0 = load_complex<kLanes>(slots[0], k), x1 = load_complex<kLanes>(slots[1], k);

        // The sums of each lag differ only in their first and last terms.
        Floats lag0{};
        Complex lag1{}, lag2{}, older = x0, old = x1;
        // Afterwards `lag0` covers slots 1 to last - 2, and `older` and `old` are slots last - 2
        // and last - 1. With three slots the loop does not run, and the end terms below are the
        // whole sums.
        for (size_t n = 2; n < last; ++n) {
            const Complex x = load_complex<kLanes>(slots[n], k);
            lag0 += square(old);
            lag1 = lag1 + times_conjugate(x, old);
            lag2 = lag2 + times_conjugate(x, older);
            older = old;
            old = x;
        }
        const Complex x = load_complex<kLanes>(slots[last], k);
        // phi00 is phi11 moved on by one slot: slot 1 leaves and the last slot enters.
        const Floats phi11 = square(old) + lag0, phi22 = square(x0) + lag0, phi00 = phi11 - square(x1) + square(x);
        const Complex phi01 = times_conjugate(x, old) + lag1, phi12 = times_conjugate(x1, x0) + lag1;
        const Complex phi02 = lag2 + times_conjugate(x, older);

        // Lanes past the end of `bands` are computed but not written.
        for (size_t i = 0; i < kLanes && k + i < bands.size(); ++i) {
            bands[k + i] = {phi00[i],
                            phi11[i],
                            phi22[i],
                            {phi01.re[i], phi01.im[i]},
                            {phi02.re[i], phi02.im[i]},
                            {phi12.re[i], phi12.im[i]}};
        }
    }
}

void sbr_patch_f32(const QmfSlot* low, std::span<QmfSlot> high, const PatchFilter& filter) {
    for (int m = 0; m < padded(filter.bands); m += kLanes) {
        const int source = filter.source + m, target = filter.target + m;
        const Floats now = load(&filter.now[m]);
        const Complex previous = load_complex<kLanes>(filter.previous, m);
        const Complex second_previous = load_complex<kLanes>(filter.second_previous, m);
        Complex older = load_complex<kLanes>(low[0], source), old = load_complex<kLanes>(low[1], source);
        // low[n + 2] is the slot of high[n] in time, so `low` is read up to slot high.size() + 1.
        for (size_t n = 0; n < high.size(); ++n) {
            const Complex x = load_complex<kLanes>(low[n + 2], source);
            const Complex past = older * second_previous + old * previous;
            store_lanes(high[n].re + target, past.re + now * x.re);
            store_lanes(high[n].im + target, past.im + now * x.im);
            older = old;
            old = x;
        }
    }
}

void sbr_energy_f32(std::span<const QmfSlot> slots, int first_band, int bands, BandValues& energy) {
    for (int m = 0; m < padded(bands); m += kLanes) {
        Floats sum{};
        // Entries from `bands` to the padded end get the energy of the bands that follow, not
        // zero.
        for (const QmfSlot& slot : slots) sum += square(load_complex<kLanes>(slot, first_band + m));
        store_lanes(&energy[m], sum);
    }
}

void sbr_adjust_f32(std::span<QmfSlot> slots, const BandAdjustment& adjustment) {
    static constexpr float kCosine[] = {1, 0, -1, 0}, kSine[] = {0, 1, 0, -1};
    // Nine entries let eight lanes load from entry 1 when k is odd.
    static constexpr float kAlternating[] = {1, -1, 1, -1, 1, -1, 1, -1, 1};
    const int bands = adjustment.bands;
    for (int m = 0; m < padded(bands); m += kLanes) {
        const int k = adjustment.first_band + m;
        const Floats gain = load(&adjustment.gain[m]), noise = load(&adjustment.noise[m]);
        const Floats sine_re = load(&adjustment.sine[m]), sine_im = sine_re * load(kAlternating + k % 2);
        // Each group of bands restarts from the same indices, so all bands of a slot share one
        // sine phase. The caller's indices are not moved on.
        unsigned noise_index = adjustment.noise_index, sine_index = adjustment.sine_index;
        for (QmfSlot& slot : slots) {
            const Complex x = load_complex<kLanes>(slot, k);
            // The remainder is taken before `m` is added, so a run reads on into the continued
            // part of the table: from index 510 with 20 bands, the first slot starts at 510 and
            // the next at 530 % 512 = 18.
            const Complex v =
                load_complex<kLanes>(adjustment.noise_values, noise_index % BandAdjustment::kNoisePeriod + m);
            store_lanes(slot.re + k, gain * x.re + noise * v.re + sine_re * kCosine[sine_index % 4]);
            store_lanes(slot.im + k, gain * x.im + noise * v.im + sine_im * kSine[sine_index % 4]);
            noise_index += bands;
            ++sine_index;
        }
    }
}

KVX_VARIANT_END
}  // namespace kvx
