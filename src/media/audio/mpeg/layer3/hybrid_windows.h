// What both directions of the hybrid filter bank share: the MDCTs that split each subband into eighteen lines, their
// windows, and the butterflies that cancel the aliasing between subbands (ISO/IEC 11172-3, 2.4.3.4.10).
#pragma once

#include <array>

#include "media/audio/mpeg/layer3/side_info.h"
#include "primitives/signal/mdct.h"

namespace kvx::mpa {

inline constexpr int kLongWindowLength = 2 * kSubbandLines;
inline constexpr int kShortWindowLength = 12;
inline constexpr int kShortLines = kShortWindowLength / 2;

struct HybridTransforms {
    static const HybridTransforms& shared();

    MdctSpec long_mdct{kLongWindowLength};
    MdctSpec short_mdct{kShortWindowLength};
    /// By block type; that of short blocks is one window of twelve points.
    std::array<std::array<float, kLongWindowLength>, 4> windows{};

private:
    HybridTransforms();
};

enum class Direction { kAnalysis, kSynthesis };

/// The butterflies between the first `subbands` subbands.
void reduce_aliasing(Spectrum& spectrum, int subbands, Direction direction);

/// Negates the odd subbands in the odd time slots of a granule, which undoes their mirrored spectra.
void invert_frequencies(float* subband_samples);

/// Turns left and right into mid and side, and back.
void rotate_mid_side(Spectrum& first, Spectrum& second, int start, int end);

}  // namespace kvx::mpa
