/*
 * Finds, merges and applies scalefactors, which are handled as indices: the higher the index, the
 * smaller the scalefactor. Peaks are measured first, layer II may then merge its three parts, and
 * the division comes last, since it must use the scalefactors that are sent.
 */
#include "media/audio/mpeg/encoder/layer12/scalefactors.h"

#include <algorithm>
#include <cmath>

namespace kvx::mpa {
namespace {

/// Table C.4, by the classes of the two differences: the scalefactor that each part uses, with 4 for the largest.
constexpr const char* kPatterns[5][5] = {
    {"123", "122", "122", "133", "123"}, {"113", "111", "111", "444", "113"}, {"111", "111", "111", "333", "113"},
    {"222", "222", "222", "333", "123"}, {"123", "122", "122", "133", "123"},
};

// Classes 0 to 4 stand for up to -3, -2 to -1, 0, 1 to 2, and from 3.
int difference_class(int difference) {
    return (difference > -3) + (difference >= 0) + (difference > 0) + (difference >= 3);
}

}  // namespace

int scalefactor_index(float magnitude) {
    int index = 0;
    // A binary search over falling values: 0.3 passes at 8 (0.315) but fails at 12, 10 and 9,
    // giving 8. Magnitudes of 2 or more stay at 0.
    for (int step = 32; step > 0; step /= 2)
        if (scalefactor_value(index + step) > magnitude) index += step;
    return index;
}

void find_scalefactors(SubbandChannel& channel, int parts) {
    for (int part = 0; part < parts; ++part) {
        std::array<float, kSubbands> peaks{};
        for (int slot = part * kPartSlots; slot < (part + 1) * kPartSlots; ++slot)
            for (int sb = 0; sb < kSubbands; ++sb)
                peaks[sb] = std::max(peaks[sb], std::abs(channel.samples[slot * kSubbands + sb]));
        std::ranges::transform(peaks, channel.scalefactor[part].begin(), scalefactor_index);
    }
}

void merge_scalefactors(SubbandChannel& channel) {
    for (int sb = 0; sb < kSubbands; ++sb) {
        const uint8_t first = channel.scalefactor[0][sb], second = channel.scalefactor[1][sb],
                      third = channel.scalefactor[2][sb];
        // The lower index is the larger scalefactor. Indices 20, 22, 21 have the differences -2
        // and 1, hence pattern "444": all parts use 20, and scfsi is 2.
        const uint8_t choices[] = {first, second, third, std::min(first, third)};
        const char* pattern = kPatterns[difference_class(first - second)][difference_class(second - third)];
        for (int part = 0; part < kMaxParts; ++part) channel.scalefactor[part][sb] = choices[pattern[part] - '1'];
        const bool third_repeats = pattern[1] == pattern[2];
        channel.scfsi[sb] = pattern[0] == pattern[1] ? (third_repeats ? 2 : 1) : (third_repeats ? 3 : 0);
    }
}

void divide_by_scalefactors(SubbandChannel& channel, int parts) {
    scale_by_part(channel, parts, [](float scalefactor) { return 1 / scalefactor; });
}

}  // namespace kvx::mpa
