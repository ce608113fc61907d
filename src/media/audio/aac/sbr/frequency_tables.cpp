/*
 * Derives the band tables of the high range from the master table, each step building on the one
 * before: the high resolution borders, then the low ones, then the noise bands. The patches are
 * planned over the whole master table, starting at the crossover band. The limiter table is made
 * separately from the finished low table and the patches. Settings that can't be met yield no
 * tables at all.
 */
#include "media/audio/aac/sbr/frequency_tables.h"

#include <algorithm>

#include "media/audio/aac/headers/sampling_frequency.h"

namespace kvx::aac::sbr {
namespace {

// Keeps every second border, counted from the top so that the last one stays. With an odd number
// of bands the first stands alone: {10, 11, 12, 14, 16, 18} becomes {10, 11, 14, 18}.
Borders sbr_build_low_table(const Borders& f_high) {
    Borders f_low = {f_high.front()};
    for (size_t i = 2 - band_count(f_high) % 2; i < f_high.size(); i += 2) f_low.push_back(f_high[i]);
    return f_low;
}

Borders sbr_build_noise_table(const Borders& f_low, int bs_noise_bands) {
    const int64_t bands_q28 = bs_noise_bands * octaves_q28(f_low.front(), f_low.back());
    Borders f_noise = {f_low.front()};
    // The number of bands per octave times the octaves, rounded, but at least one. Each step takes
    // an even share of what is left, so the last ends at the top: 7 low bands in 3 noise bands
    // give the indices 0, 2, 4, 7.
    for (int i = 0, left = std::max(static_cast<int>((bands_q28 + (1 << 27)) >> 28), 1); left > 0; --left) {
        i += (band_count(f_low) - i) / left;
        f_noise.push_back(f_low[i]);
    }
    return f_noise;
}

/// Empty if the range can't be filled.
std::vector<Patch> sbr_build_patches(const Borders& master, int kx, int sample_rate) {
    constexpr size_t kToleratedPatches = kMaxPatches + 1;  // streams in use exceed the limit
    constexpr int kMinWidth = 3;
    // Between two patches a round may come to nothing, but not more often than this.
    constexpr int kMaxRounds = 4 * kToleratedPatches;

    const int k0 = master.front(), k2 = master.back();
    const int goal_band = (2048000 + sample_rate / 2) / sample_rate;  // 16 kHz, where a patch should end
    auto goal = std::ranges::lower_bound(master, std::min(goal_band, k2));

    std::vector<Patch> patches;
    for (int round = 0, reach = k0, target = kx; target < k2; ++round) {
        if (round == kMaxRounds) return {};
        // A patch moves its bands by an even distance, which keeps their phases.
        auto end = goal;
        const auto odd = [&] { return (*end + k0) % 2; };
        while (end != master.begin() && *end > k0 - 1 + reach - odd()) --end;

        if (const int width = *end - target; width > 0) {
            // The distance is *end - k0 + odd(), which is even: with k0 = 10, an end of 25 and 8
            // bands, 1 moves to 17. The limit on *end above keeps the source at band 1 or higher.
            patches.push_back({k0 - odd() - width, target, width});
            reach = target = *end;
        } else {
            reach = kx;
        }
        // Once a patch ends within two bands of the goal, the next ones aim for the top.
        if (*goal - *end < kMinWidth) goal = master.end() - 1;
    }
    if (patches.size() > 1 && patches.back().bands < kMinWidth) patches.pop_back();
    if (patches.size() > kToleratedPatches) return {};
    return patches;
}

}  // namespace

std::optional<SBRFrequencyTables> sbr_build_frequency_tables(const BandSettings& settings, int rate_index) {
    const std::optional<Borders> master = sbr_build_master_table(settings, rate_index);
    // At least one band must remain above the crossover, or f_high would have no end.
    if (!master || settings.bs_xover_band >= band_count(*master)) return std::nullopt;

    SBRFrequencyTables tables;
    tables.k0 = master->front();
    tables.f_high.assign(master->begin() + settings.bs_xover_band, master->end());
    tables.f_low = sbr_build_low_table(tables.f_high);
    tables.f_noise = sbr_build_noise_table(tables.f_low, settings.bs_noise_bands);
    tables.patches = sbr_build_patches(*master, tables.kx(), sampling_frequency_of(rate_index));
    if (tables.kx() > kCoreBands || band_count(tables.f_noise) > kMaxNoiseBands || tables.patches.empty())
        return std::nullopt;
    return tables;
}

Borders sbr_build_limiter_table(const SBRFrequencyTables& tables, int bs_limiter_bands) {
    constexpr int kBandsPerOctaveQ14[] = {19661, 32768, 49152};
    constexpr int kMinBandsQ28 = 131533372;  // 0.49
    if (bs_limiter_bands == 0) return {tables.kx(), tables.k2()};

    Borders f_lim = tables.f_low;
    for (const Patch& patch : tables.patches) f_lim.push_back(patch.target);
    std::ranges::sort(f_lim);
    f_lim.erase(std::unique(f_lim.begin(), f_lim.end()), f_lim.end());

    // Bands that are too narrow are merged, but never across the border of a patch.
    const auto fixed = [&](int border) {
        return border == tables.k2() || std::ranges::count(tables.patches, border, &Patch::target) > 0;
    };
    // With two bands per octave, 20 to 23 counts as 0.40 and is merged, while 20 to 24 counts as
    // 0.53 and stays. The first border is the target of the first patch and so never erased. After
    // an erasure `upper` is the next border to test, as erase invalidates the old iterators.
    for (auto upper = f_lim.begin() + 1; upper != f_lim.end();) {
        const auto lower = upper - 1;
        const bool narrow =
            (octaves_q28(*lower, *upper) >> 14) * kBandsPerOctaveQ14[bs_limiter_bands - 1] <= kMinBandsQ28;
        if (narrow && !fixed(*upper))
            upper = f_lim.erase(upper);
        else if (narrow && !fixed(*lower))
            upper = f_lim.erase(lower) + 1;
        else
            ++upper;
    }
    return f_lim;
}

}  // namespace kvx::aac::sbr
