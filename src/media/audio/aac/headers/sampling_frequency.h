// The sampling frequencies that AAC names by a four-bit index (ISO/IEC 14496-3, Tables 1.18 and 4.82).
#pragma once

#include <algorithm>
#include <array>

namespace kvx::aac {

inline constexpr std::array<int, 13> kSamplingFrequencies = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                             22050, 16000, 12000, 11025, 8000,  7350};

/// The index that says: the frequency follows as a number.
inline constexpr int kExplicitFrequencyIndex = 15;

/// The frequency in Hz, or 0 for an index that names none.
constexpr int sampling_frequency_of(int index) {
    return index >= 0 && index < std::ssize(kSamplingFrequencies) ? kSamplingFrequencies[index] : 0;
}

/// The index of exactly this frequency, or kExplicitFrequencyIndex.
constexpr int sampling_frequency_index_of(int hertz) {
    const auto found = std::ranges::find(kSamplingFrequencies, hertz);
    return found == kSamplingFrequencies.end() ? kExplicitFrequencyIndex
                                               : static_cast<int>(found - kSamplingFrequencies.begin());
}

/// The index whose band tables serve an arbitrary frequency.
constexpr int nearest_sampling_frequency_index(int hertz) {
    constexpr std::array kLowerBounds = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
    return static_cast<int>(std::ranges::count_if(kLowerBounds, [hertz](int bound) { return hertz < bound; }));
}

}  // namespace kvx::aac
