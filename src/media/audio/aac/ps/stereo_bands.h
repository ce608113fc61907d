// Parametric stereo has 20 or 34 bands. This carries values from one resolution to the other
// (ISO/IEC 14496-3, 8.6.4.6.1).
#pragma once

#include <type_traits>

#include "media/audio/aac/ps/tables.h"

namespace kvx::aac::ps {

enum class BandMode { k20, k34 };

inline constexpr int kMaxStereoBands = 34;

template <typename T>
using PerStereoBand = std::array<T, kMaxStereoBands>;

constexpr int stereo_bands(BandMode mode) {
    return mode == BandMode::k34 ? 34 : 20;
}

/// The lowest bands, which may have phase parameters.
constexpr int phase_bands(BandMode mode) {
    return mode == BandMode::k34 ? 17 : 11;
}

/// Of indices, halves and quarters are rounded down and thirds towards zero.
template <typename T, typename... Rest>
T mean(T first, Rest... rest) {
    constexpr int kCount = 1 + sizeof...(rest);
    const T sum = (first + ... + rest);
    if constexpr (!std::is_integral_v<T>)
        return sum / static_cast<float>(kCount);
    else
        return kCount == 3 ? sum / 3 : sum >> (kCount / 2);
}

template <typename T>
PerStereoBand<T> ps_map_20_to_34(const PerStereoBand<T>& x) {
    PerStereoBand<T> mapped;
    for (int b = 0; b < kMaxStereoBands; ++b) mapped[b] = mean(x[kSourcesOf34[b][0]], x[kSourcesOf34[b][1]]);
    return mapped;
}

template <typename T>
PerStereoBand<T> ps_map_34_to_20(const PerStereoBand<T>& x) {
    // clang-format off
    return {mean(x[0], x[0], x[1]), mean(x[1], x[2], x[2]), mean(x[3], x[3], x[4]), mean(x[4], x[5], x[5]),
            mean(x[6], x[7]), mean(x[8], x[9]), x[10], x[11], mean(x[12], x[13]), mean(x[14], x[15]),
            x[16], x[17], x[18], x[19], mean(x[20], x[21]), mean(x[22], x[23]), mean(x[24], x[25]),
            mean(x[26], x[27]), mean(x[28], x[29], x[30], x[31]), mean(x[32], x[33])};
    // clang-format on
}

template <typename T>
PerStereoBand<T> convert(const PerStereoBand<T>& values, BandMode from, BandMode to) {
    if (from == to) return values;
    return to == BandMode::k34 ? ps_map_20_to_34(values) : ps_map_34_to_20(values);
}

}  // namespace kvx::aac::ps
