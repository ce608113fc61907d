// Gain control evens out the level within a frame of each upper band before the transform
// (ISO/IEC 14496-3, 4.6.12).
#pragma once

#include <vector>

#include "media/audio/aac/ssr/polyphase_synthesis.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::aac::ssr {

/// The gain of one band in one window: each point ends a level, and the last level is 1.
struct GainCurve {
    struct Point {
        int exponent;  ///< the level is a power of two
        int location;
    };

    std::vector<Point> points;

    float first_level() const;
    void render(std::span<float> gains) const;
};

using BandGains = std::array<GainCurve, kShortWindows>;
using GainControlData = std::array<BandGains, kBands>;

GainControlData aac_parse_gain_control_data(BitReader& bits, WindowSequence sequence);

/// The windowed output of a band's transform: one long window, or eight short ones in a row.
using BandBlock = std::array<float, 2 * kBandLength>;

inline constexpr int kShortBandLength = kBandLength / kShortWindows;
/// Of the flat part and of the zeros in a transition window.
inline constexpr int kFlatLength = (kBandLength - kShortBandLength) / 2;

/// Undoes the gain control of one band.
class GainCompensator {
public:
    GainCompensator() { last_curve_.fill(1); }

    void compensate(const BandGains& gains, WindowSequence sequence, BandBlock& block);

private:
    /// `curves` follow each other in `window`, with the `lengths` after the first, which is that of the last curve.
    void compensate_window(std::span<const GainCurve> curves, std::initializer_list<int> lengths, float* window);

    BandFrame last_curve_;
};

}  // namespace kvx::aac::ssr
