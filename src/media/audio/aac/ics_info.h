// The layout of one channel in one frame: its windows, how they are grouped, and the bands that are coded
// (ISO/IEC 14496-3, 4.5.2.3).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "media/audio/aac/headers/syntax_elements.h"

namespace kvx::aac {

inline constexpr int kShortWindows = 8;
inline constexpr int kShortLength = kFrameLength / kShortWindows;

/// The most bands in a frame: eight groups of 15.
inline constexpr int kMaxBands = 120;
inline constexpr int kMaxLongBands = 51;

/// The scalefactor whose gain is 1.
inline constexpr int kScalefactorOffset = 100;
inline constexpr int kMaxQuantizedValue = 8191;

/// One frame of one channel: samples, or spectral lines window after window.
using Frame = std::array<float, kFrameLength>;

/// One eighth of a frame.
template <typename Lines>
auto short_window(Lines& frame, int window) {
    return std::span(frame.data() + window * kShortLength, kShortLength);
}

/// The sum of squares.
inline float energy_of(std::span<const float> lines) {
    float energy = 0;
    for (const float line : lines) energy += line * line;
    return energy;
}

/// A value for each coded band, group after group.
template <typename T>
using PerBand = std::array<T, kMaxBands>;

enum class WindowSequence : uint8_t { kOnlyLong, kLongStart, kEightShort, kLongStop };
enum class WindowShape : uint8_t { kSine, kKaiserBessel };

/// ms_mask_present with its flags, which are filled in for every mode.
struct MidSideMask {
    enum Mode : uint8_t { kNone, kPerBand, kAllBands };

    Mode ms_mask_present = kNone;
    PerBand<bool> ms_used{};
};

struct IcsInfo {
    WindowSequence window_sequence = WindowSequence::kOnlyLong;
    WindowShape window_shape = WindowShape::kSine;
    int max_sfb = 0;
    int num_window_groups = 1;
    std::array<uint8_t, kShortWindows> window_group_length{1};
    std::span<const uint16_t> swb_offset;  ///< the band edges within one window

    bool eight_short() const { return window_sequence == WindowSequence::kEightShort; }
    int num_windows() const { return eight_short() ? kShortWindows : 1; }
    int num_swb() const { return static_cast<int>(swb_offset.size()) - 1; }
    int coded_bands() const { return num_window_groups * max_sfb; }
    int section_length_bits() const { return eight_short() ? 3 : 5; }

    /// Puts the next window into the last group, or opens a new group with it.
    void add_window(bool joins_group) {
        if (joins_group)
            ++window_group_length[num_window_groups - 1];
        else
            window_group_length[num_window_groups++] = 1;
    }
};

/// The lines that one band has in one window.
struct BandLines {
    int band;  ///< index into a PerBand array
    int sfb;
    int window;
    int start;  ///< first line in the frame
    int width;

    template <typename Lines>
    auto of(Lines& lines) const {
        return std::span(lines.data() + start, static_cast<size_t>(width));
    }
};

/// Calls `visit(BandLines)` in the order of the bit stream: by group, then by band, then by window.
template <typename Visitor>
inline void for_each_band(const IcsInfo& ics, Visitor&& visit) {
    int band = 0;
    int first_window = 0;
    for (int group = 0; group < ics.num_window_groups; ++group) {
        const int end_window = first_window + ics.window_group_length[group];
        for (int sfb = 0; sfb < ics.max_sfb; ++sfb, ++band) {
            const int offset = ics.swb_offset[sfb];
            const int width = ics.swb_offset[sfb + 1] - offset;
            for (int window = first_window; window < end_window; ++window)
                visit(BandLines{band, sfb, window, window * kShortLength + offset, width});
        }
        first_window = end_window;
    }
}

}  // namespace kvx::aac
