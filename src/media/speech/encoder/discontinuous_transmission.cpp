/*
 * Keeps short histories of autocorrelations and residual energies, and from them decides whether a
 * noise frame needs a new description. update_history() must run for every frame and before
 * noise_frame(), which compares the latest two frames with the filter and level last sent. If a
 * description is due, the spectrum comes from the longer average if that fits, otherwise from the
 * present frames. Scaled values carry their own shift, so they must be aligned before they are
 * added or compared.
 */
#include "media/speech/encoder/discontinuous_transmission.h"

#include "primitives/speech/correlation.h"
#include "primitives/speech/fixed_point.h"
#include "primitives/speech/functions.h"
#include "primitives/speech/levinson.h"
#include "primitives/speech/line_spectrum.h"

namespace kvx::speech {
namespace {

constexpr int kShortestSidInterval = 3;
constexpr int kChangeMargin = 4855;
constexpr int kAverageMargin = 3161;

// One upward pass opens the gaps, but capping the top value can push it below its neighbour, which
// is then moved down.
void space_out(Lsf& lsf) {
    lsf[0] = std::max(lsf[0], kLowestLsf);
    for (int i = 1; i < kLpcOrder; ++i) lsf[i] = std::max(lsf[i], saturate16(lsf[i - 1] + 2 * kSmallestLsfGap));
    lsf[9] = std::min(lsf[9], kHighestLsf);
    if (lsf[9] < lsf[8]) lsf[8] = wrap16(lsf[9] - kSmallestLsfGap);
}

}  // namespace

auto DiscontinuousTransmission::sum_autocorrelations(std::span<const Autocorrelation> terms) -> Autocorrelation {
    // Aligned to the smallest shift, each 16-bit term grows by at most 14 bits, to 2^29 in
    // magnitude, so even three terms fit in 32 bits.
    const int shift = std::ranges::min(terms, {}, &Autocorrelation::shift).shift + 14;
    std::array<int32_t, kLpcOrder + 1> sums{};
    for (const Autocorrelation& term : terms) {
        for (size_t lag = 0; lag < sums.size(); ++lag) sums[lag] += scale32(term.r[lag], shift - term.shift);
    }
    const int normalisation = norm_shift_s32(sums[0]);
    Autocorrelation sum{.shift = shift + normalisation - 16};
    // Lag 0 sets the normalisation, being the largest value of an autocorrelation. Keeping the
    // high half drops 16 bits, which the shift above accounts for.
    for (size_t lag = 0; lag < sums.size(); ++lag) sum.r[lag] = wrap16(high_half(scale32(sums[lag], normalisation)));
    return sum;
}

// B.4.2.1: steps of 4 dB up to 16 dB, then of 2 dB.
auto DiscontinuousTransmission::quantise_sid_energy(std::span<const Energy> energies) -> QuantizedEnergy {
    const int count = static_cast<int>(energies.size());
    const int shift = std::ranges::min(energies, {}, &Energy::shift).shift + 17 - count;
    int64_t sum = 0;
    for (const Energy& energy : energies) sum += scale32(energy.value, shift - energy.shift);
    // The factor 52 / count also averages: two energies are each weighted by 26.
    const int factor = 52 / count;
    const int32_t total = saturate32(sum);
    const Logarithm log = log2_fixed(high_half(total) * factor + ((low_half(total) * factor >> 15) & ~1));
    const int octaves = (log.exponent - shift) * 1024 + ((log.fraction + 16) >> 5);  // Q10

    if (octaves < -2720) return {-12, 0};
    if (octaves > 22111) return {66, 31};
    const bool coarse = octaves <= 4762;
    // For octaves = 10240, 9900 * 193 >> 17 is 14, so the index is 13 and the level 30 dB. The
    // coarse branch yields indices 1 to 5, the fine one 6 and up.
    const int index = coarse ? std::max(3 * (octaves + 3401) >> 12, 1) : std::max(((octaves - 340) * 193 >> 17) - 1, 6);
    return {coarse ? 4 * index - 8 : 2 * index + 4, static_cast<unsigned>(index)};
}

Lpc DiscontinuousTransmission::predict(const Autocorrelation& sum, StableLpc& filter, int16_t& residual_energy) {
    if (sum.r[0] == 0) {
        residual_energy = 0;
        return kFlatLpc;
    }
    std::array<int32_t, kLpcOrder + 1> r;
    std::ranges::transform(sum.r, r.begin(), [](int value) { return value * 65536; });
    // If the recursion gives no energy, the caller's old value stays, so residual_energy must be
    // set before the call.
    residual_energy = compute_lpc_levinson_s32(r, filter.a, filter.reflections).value_or(residual_energy);
    return filter.a;
}

void DiscontinuousTransmission::update_history(std::span<const int32_t> r, int exponent, bool voice) {
    Autocorrelation frame{.shift = -(exponent + 16)};
    for (size_t lag = 0; lag < frame.r.size(); ++lag) frame.r[lag] = wrap16(high_half(r[lag]));
    push_newest(frames_, frame);
    // Starts as true, so the first frame opens a pair and the second completes it.
    pair_is_complete_ = !pair_is_complete_;
    // A pair of noise joins the average only after it has been compared with it.
    if (pair_is_complete_ && voice) push_newest(frame_pairs_, sum_autocorrelations(frames_));
}

std::optional<SilenceDescriptor> DiscontinuousTransmission::noise_frame(bool follows_speech, StableLpc& filter) {
    const Autocorrelation current = sum_autocorrelations(frames_);
    // The new entry takes over the previous energy as the fallback for predict(), which normally
    // overwrites it.
    push_newest(residual_energies_, {residual_energies_[0].value, current.shift});
    const Lpc current_lpc = predict(current, filter, residual_energies_[0].value);
    // After speech, the older energy dates from an earlier pause and is left out.
    const QuantizedEnergy energy = quantise_sid_energy(std::span(residual_energies_).first(follows_speech ? 1 : 2));

    // changed_ stays set until a description goes out, so a change noticed too soon after the last
    // one is only delayed.
    changed_ |= reference_is_stale(current, kChangeMargin) || std::abs(sent_decibels_ - energy.decibels) > 2;
    frames_since_sid_ = std::min(frames_since_sid_ + 1, kShortestSidInterval);
    std::optional<SilenceDescriptor> descriptor;
    if (follows_speech || (changed_ && frames_since_sid_ == kShortestSidInterval)) {
        descriptor = SilenceDescriptor{describe_spectrum(current, current_lpc, filter), energy.index};
        sent_decibels_ = energy.decibels;
        frames_since_sid_ = 0;
        changed_ = false;
    }
    // Comes after describe_spectrum(), so that the average there holds only earlier pairs.
    if (pair_is_complete_) push_newest(frame_pairs_, current);
    return descriptor;
}

void DiscontinuousTransmission::set_reference(const Lpc& a) {
    reference_.shift = compute_filter_autocorr_s16(a, reference_.r);
}

bool DiscontinuousTransmission::reference_is_stale(const Autocorrelation& current, int margin) const {
    const ScaledSum left = dot_product_autocorr_autoscale_s16(reference_.r, current.r);
    const int least = residual_energies_[0].value;
    // Needs the residual energy of this same frame in place. Its shift equals current's, so that
    // shift cancels out. A margin of 4855 / 32768 tolerates about 15% more energy.
    return left.value > scale32(least + multiply_q15(least, margin), reference_.shift + 9 - left.shift);
}

// B.4.2.2: the average filter of the last frames is steadier, and is sent if it fits the present one.
SidLsfIndices DiscontinuousTransmission::describe_spectrum(const Autocorrelation& current, const Lpc& current_lpc,
                                                           StableLpc& filter) {
    int16_t unused_energy = 0;
    // This overwrites filter, which is why the present frame's filter is passed in as a copy.
    Lpc a = predict(sum_autocorrelations(frame_pairs_), filter, unused_energy);
    set_reference(a);
    if (reference_is_stale(current, kAverageMargin)) {
        a = current_lpc;
        // The reference must describe the filter chosen for sending, as later frames are tested
        // against it.
        set_reference(a);
    }

    Lsf lsf = convert_lsp_to_lsf_rad_s16(convert_lpc_to_lsp_coarse_s16(a, sent_lsp_));
    space_out(lsf);
    SidLsfIndices indices;
    // The quantised values are kept, not the exact ones, to match what a decoder rebuilds.
    sent_lsp_ = convert_lsf_rad_to_lsp_s16(quantize_sid_lsf_s16(lsf, lsf_memory_, indices));
    return indices;
}

}  // namespace kvx::speech
