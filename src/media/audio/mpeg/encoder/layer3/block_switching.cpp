/*
 * Compares the energies of the coming granule's three short windows with running averages, in the
 * high subbands and in nearly the whole range, and turns the finding into a legal sequence of
 * block types. detect_attack() runs once per granule, as it advances the averages and the stored
 * attack window; choose() then labels the granule before the examined one. The caller passes the
 * flag between them, so that it can join the findings of two channels.
 */
#include "media/audio/mpeg/encoder/layer3/block_switching.h"

#include <cmath>

#include "media/audio/mpeg/layer3/hybrid_windows.h"

namespace kvx::mpa {
namespace {

/// The middle of the coming granule's first short window begins here.
constexpr int kFirstSlot = kSubbandLines + 9;
/// Lower subbands swell with every period of a bass note.
constexpr int kLowestSubband = 3;

constexpr float kSilence = 1e-9f;
constexpr float kLoudHighs = 0.001f;
constexpr float kTotalAttackRatio = 100;
constexpr float kSteepRise = 20;

float window_energy(const HybridAnalysis::Slots& slots, int window, int first_subband, int end_subband) {
    float sum = 0;
    for (int slot = kFirstSlot + window * kShortLines, i = 0; i < kShortLines && first_subband < end_subband;
         ++slot, ++i)
        sum += energy_of(std::span(slots).subspan(slot * kSubbands + first_subband, end_subband - first_subband));
    return sum;
}

}  // namespace

int BlockSwitch::Envelope::steepest_rise(const Energies& energies) const {
    // Searches from the end, so the last steep rise wins. Window 0 is compared with the final
    // window of the granule before.
    for (int w = kShortWindows - 1; w >= 0; --w)
        if (energies[w] > kSteepRise * (w > 0 ? energies[w - 1] : last)) return w;
    return kNoAttack;
}

bool BlockSwitch::detect_attack(const HybridAnalysis::Slots& slots, const Tuning& tuning) {
    // Short blocks cost bits, so a low rate takes a harder attack.
    const float high_attack_ratio = 1280 / tuning.normalized_kbps;
    const int middle = (tuning.used_subbands + 1) / 2;
    Energies high, total;
    bool high_attack = false, total_attack = false;
    for (int w = 0; w < kShortWindows; ++w) {
        high[w] = window_energy(slots, w, middle, tuning.used_subbands);
        total[w] = high[w] + window_energy(slots, w, kLowestSubband, middle);
        high_attack |= high[w] > high_attack_ratio * high_.average;
        total_attack |= total[w] > kTotalAttackRatio * total_.average;
        // Falls at once but rises slowly: from 1, an energy of 20 lifts it to 2.9, while one of
        // 0.5 takes it to 0.5.
        high_.average = std::min(high[w], 0.9f * high_.average + 0.1f * high[w]);
        total_.average = total[w] > 0 || total_.average > kSilence * kSilence ? (total_.average + total[w]) / 2 : 0;
    }
    // After silence the averages are near 0 and the faintest sound exceeds the ratios, hence the
    // absolute floor.
    high_attack &= std::ranges::max(high) >= kSilence;
    total_attack &= std::ranges::max(total) >= kSilence && std::ranges::max(high) < kLoudHighs;

    attack_window_ = coming_attack_window_;
    coming_attack_window_ = high_attack    ? high_.steepest_rise(high)
                            : total_attack ? total_.steepest_rise(total)
                                           : kNoAttack;
    if (coming_attack_window_ == kShortWindows - 1) {
        // So late an attack is to be found again in the granule after.
        coming_attack_window_ = kNoAttack;
        // Without this the attack would have raised the average that the next granule is measured
        // against.
        high_.average = high[1];
    }
    high_.last = high.back();
    total_.last = total.back();
    return high_attack || total_attack;
}

void BlockSwitch::choose(bool attack_follows, Granule& granule) {
    granule.attack_window = attack_window_;
    // A start block is needed only after a long window. The flags no, yes, no, no give normal,
    // start, short, stop; an attack while a stop block is pending gives another short block
    // instead.
    if (attack_follows) {
        granule.block_type = pending_ == kNormalBlock ? kStartBlock : kShortBlock;
        pending_ = kShortBlock;
    } else {
        granule.block_type = pending_;
        pending_ = pending_ == kShortBlock ? kStopBlock : kNormalBlock;
    }
}

}  // namespace kvx::mpa
