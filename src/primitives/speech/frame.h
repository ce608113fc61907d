// The sizes and vectors of linear-predictive speech coding at 8 kHz (ITU-T G.729).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace kvx::speech {

inline constexpr int kLpcOrder = 10;
inline constexpr int kMaxLpcOrder = 30;
inline constexpr int kSubframeSize = 40;
inline constexpr int kFrameSize = 80;
inline constexpr int kMinPitchLag = 18;
inline constexpr int kMaxPitchLag = 143;
inline constexpr int16_t kOneQ12 = 4096;

using Samples = std::span<int16_t>;
using ConstSamples = std::span<const int16_t>;
using Subframe = std::array<int16_t, kSubframeSize>;

/// The coefficients of A(z) in Q12; the first is 1.
using Lpc = std::array<int16_t, kLpcOrder + 1>;
/// Line spectral pairs: falling cosines in Q15.
using Lsp = std::array<int16_t, kLpcOrder>;
/// Line spectral frequencies, rising: radians in Q13, unless they are said to be normalised.
using Lsf = std::array<int16_t, kLpcOrder>;

inline constexpr Lpc kFlatLpc = {kOneQ12};
inline constexpr Lsp kInitialLsp = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};

inline Samples subframe_of(Samples frame, int index) {
    return frame.subspan(index * kSubframeSize, kSubframeSize);
}

/// Adds to a history that begins with its newest value.
template <typename T, size_t Size>
void push_newest(std::array<T, Size>& history, const T& value) {
    std::shift_right(history.begin(), history.end(), 1);
    history[0] = value;
}

/// A block of a signal with the samples before it, for routines that reach back with negative indices.
template <int Past, int Size>
class SignalHistory {
public:
    Samples block() { return Samples(samples_).last(Size); }
    Samples all() { return samples_; }
    /// The `count` samples before the block.
    Samples past(int count) { return Samples(samples_).subspan(Past - count, count); }
    /// The block becomes the past.
    void advance() { std::shift_left(samples_.begin(), samples_.end(), Size); }

private:
    std::array<int16_t, Past + Size> samples_{};
};

}  // namespace kvx::speech
