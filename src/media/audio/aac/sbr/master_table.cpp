/*
 * Computes the master table from the header's band settings and the sampling rate. The start and
 * stop bands are found first, then the range between them is cut into widths, either nearly equal
 * or growing geometrically, and the widths are summed into borders. The helpers report failure by
 * returning widths that are empty, and the final check turns any list that misses the stop band
 * into no result.
 */
#include "media/audio/aac/sbr/master_table.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "primitives/audio/sbr/qmf.h"

namespace kvx::aac::sbr {
namespace {

struct RateLimits {
    int start_min;
    int stop_min;
    int max_range;
    int8_t start_offsets[16];
};

// clang-format off
constexpr RateLimits kRateLimits[] = {
    { 7, 13, 32, {-2, -1,  0,  1,  2,  3,  4,  5,  6,  7,  9, 11, 13, 16, 20, 24}},  // 96000 Hz
    { 7, 15, 32, {-2, -1,  0,  1,  2,  3,  4,  5,  6,  7,  9, 11, 13, 16, 20, 24}},  // 88200 Hz
    {10, 20, 32, {-4, -2, -1,  0,  1,  2,  3,  4,  5,  6,  7,  9, 11, 13, 16, 20}},  // 64000 Hz
    {11, 21, 32, {-4, -2, -1,  0,  1,  2,  3,  4,  5,  6,  7,  9, 11, 13, 16, 20}},  // 48000 Hz
    {12, 23, 35, {-4, -2, -1,  0,  1,  2,  3,  4,  5,  6,  7,  9, 11, 13, 16, 20}},  // 44100 Hz
    {16, 32, 48, {-6, -4, -2, -1,  0,  1,  2,  3,  4,  5,  6,  7,  9, 11, 13, 16}},  // 32000 Hz
    {16, 32, 48, {-5, -3, -2, -1,  0,  1,  2,  3,  4,  5,  6,  7,  9, 11, 13, 16}},  // 24000 Hz
    {17, 35, 48, {-5, -4, -3, -2, -1,  0,  1,  2,  3,  4,  5,  6,  7,  9, 11, 13}},  // 22050 Hz
    {24, 48, 48, {-8, -7, -6, -5, -4, -3, -2, -1,  0,  1,  2,  3,  4,  5,  6,  7}},  // 16000 Hz
};
// clang-format on

constexpr int64_t kOneQ28 = 1 << 28;

using Widths = std::vector<int>;

int stop_band(int bs_stop_freq, int k0, int stop_min) {
    constexpr int kSteps = 13;
    // Values 14 and 15 mean two and three times the start band; the caller caps the result at 64.
    if (bs_stop_freq > kSteps) return (bs_stop_freq - 12) * k0;

    const auto border = [stop_min](double step) {
        return static_cast<int>(std::lround(stop_min * std::pow(1.0 * kQmfBands / stop_min, step / kSteps)));
    };
    Widths widths;
    for (int step = 0; step < kSteps; ++step) widths.push_back(border(step + 1) - border(step));
    // Adding the narrowest steps first makes low settings finer. Setting 0 stays at stop_min, and
    // 13 adds all steps and reaches 64.
    std::ranges::sort(widths);
    return std::accumulate(widths.begin(), widths.begin() + bs_stop_freq, stop_min);
}

Widths linear_widths(int range, bool bs_alter_scale) {
    const int width = bs_alter_scale ? 2 : 1;
    // The count is always even, and the outer bands absorb the remainder. With bs_alter_scale, a
    // range of 11 gets 6 bands of 2, and the first shrinks to 1; a range of 13 also gets 6, and
    // the last grows to 3.
    const int count = 2 * (bs_alter_scale ? (range + 2) / 4 : range / 2);
    if (count == 0) return {};

    Widths widths(count, width);
    const int surplus = range - count * width;
    for (int i = 0; i < -surplus; ++i) --widths[i];
    for (int i = 0; i < surplus; ++i) ++widths[count - 1 - i];
    return widths;
}

/// The sorted widths of bands whose borders rise by a constant factor.
Widths geometric_widths(int count, int start, int stop) {
    if (count <= 0) return {};
    const auto ln_q28 = [](int k) { return static_cast<int64_t>(std::log(k) * kOneQ28); };
    const int64_t exponent_q28 = (ln_q28(stop) - ln_q28(start)) / count;

    // The factor is the Taylor series of the exponential.
    int64_t term_q24 = exponent_q28 >> 4;
    int64_t factor_q24 = (1 << 24) + term_q24;
    // The reciprocals are 1/2, 1/3, 1/4 and 1/5, each turning one term into the next. The shifts
    // drop low bits, so reordering them may round a border differently.
    for (const int64_t reciprocal_q31 : {1073741824, 715827883, 536870912, 429496730}) {
        term_q24 = ((term_q24 * reciprocal_q31 >> 32) * 2 * exponent_q28 >> 32) << 4;
        factor_q24 += term_q24;
    }

    Widths widths;
    int64_t border_q24 = int64_t{start} << 24;
    for (int previous = start; std::ssize(widths) < count; previous += widths.back()) {
        // The border is carried on unrounded, so the rounding errors of the widths don't add up.
        border_q24 = (factor_q24 * border_q24 >> 32) << 8;
        widths.push_back(static_cast<int>((border_q24 + (1 << 23)) >> 24) - previous);
    }
    std::ranges::sort(widths);
    return widths;
}

/// A range of more than 2.2449 times its start has a second region above the first octave, which may be coarser.
Widths logarithmic_widths(int k0, int k2, const BandSettings& settings) {
    constexpr int64_t kTwoRegionRatioQ22 = 9436764;
    constexpr int kWarpedPairsPerOctaveQ14[] = {75618, 63015, 50412};
    const int pairs_per_octave = 7 - settings.bs_freq_scale;
    // Rounds to whole pairs, so the count is even: one octave at 5 pairs makes 10 bands.
    const auto bands_of = [](int64_t pairs_q28) { return 2 * static_cast<int>((pairs_q28 + kOneQ28 / 2) >> 28); };

    // From 13 to 39 the regions meet at 26; from 13 to 26 there is only one.
    const int k1 = int64_t{k2} << 22 > k0 * kTwoRegionRatioQ22 ? 2 * k0 : k2;
    Widths widths = geometric_widths(bands_of(octaves_q28(k0, k1) * pairs_per_octave), k0, k1);
    if (k1 == k2) return widths;

    const int64_t octaves = octaves_q28(k1, k2);
    const int64_t pairs = settings.bs_alter_scale
                              ? (octaves >> 14) * kWarpedPairsPerOctaveQ14[settings.bs_freq_scale - 1]
                              : octaves * pairs_per_octave;
    Widths upper = geometric_widths(bands_of(pairs), k1, k2);
    if (upper.empty()) return {};
    // Narrows the step down in width where the regions meet, moving bands from the widest to the
    // narrowest so that the sum still leads to k2. After a width of 3, {2, 4, 6} becomes {3, 4,
    // 5}.
    if (upper.front() < widths.back()) {
        const int change = std::min(widths.back() - upper.front(), (upper.back() - upper.front()) / 2);
        upper.front() += change;
        upper.back() -= change;
        std::ranges::sort(upper);
    }
    widths.insert(widths.end(), upper.begin(), upper.end());
    return widths;
}

}  // namespace

int64_t octaves_q28(int low, int high) {
    // Each logarithm is rounded by itself, so the results for adjoining ranges add up exactly to
    // that of the whole.
    return std::llround(std::log2(high) * kOneQ28) - std::llround(std::log2(low) * kOneQ28);
}

std::optional<Borders> sbr_build_master_table(const BandSettings& settings, int rate_index) {
    // The index can be negative, as it is derived by subtracting from the core's.
    if (rate_index < 0 || rate_index >= std::ssize(kRateLimits)) return std::nullopt;
    const RateLimits& limits = kRateLimits[rate_index];
    const int k0 = limits.start_min + limits.start_offsets[settings.bs_start_freq];
    const int k2 = std::min(stop_band(settings.bs_stop_freq, k0, limits.stop_min), kQmfBands);
    if (k2 <= k0 || k2 - k0 > limits.max_range) return std::nullopt;

    // Scale 0 must not reach the logarithmic branch, which uses the scale less one as an index.
    const Widths widths = settings.bs_freq_scale == 0 ? linear_widths(k2 - k0, settings.bs_alter_scale)
                                                      : logarithmic_widths(k0, k2, settings);
    Borders master = {k0};
    for (const int width : widths) {
        if (width <= 0) return std::nullopt;
        master.push_back(master.back() + width);
    }
    return master.back() == k2 ? std::optional(master) : std::nullopt;
}

}  // namespace kvx::aac::sbr
