/*
 * Builds the windows that both directions of the hybrid filter bank share, and works in place on
 * spectra and subband samples. The transforms and the alias coefficients are made once, on first
 * use, and then shared. The same butterfly and rotation code serves analysis and synthesis, since
 * each step is undone by itself or by a change of sign.
 */
#include "media/audio/mpeg/layer3/hybrid_windows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "media/audio/mpeg/subband_coding.h"
#include "media/audio/windows.h"

namespace kvx::mpa {
namespace {

constexpr int kButterflies = 8;

struct AliasCoefficients {
    AliasCoefficients() {
        constexpr double kTableB9[kButterflies] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int i = 0; i < kButterflies; ++i) {
            // As cs² + ca² = 1, each butterfly is a rotation: -0.6 gives about 0.857 and -0.514.
            cs[i] = static_cast<float>(1 / std::hypot(1.0, kTableB9[i]));
            ca[i] = static_cast<float>(kTableB9[i] / std::hypot(1.0, kTableB9[i]));
        }
    }

    float cs[kButterflies];
    float ca[kButterflies];
};

void make_whole_sine_window(std::span<float> window) {
    const std::span<float> rising = window.first(window.size() / 2);
    make_sine_window(rising);
    std::ranges::copy(rising, window.rbegin());
}

}  // namespace

const HybridTransforms& HybridTransforms::shared() {
    static const HybridTransforms transforms;
    return transforms;
}

HybridTransforms::HybridTransforms() {
    make_whole_sine_window(windows[kNormalBlock]);
    make_whole_sine_window(std::span(windows[kShortBlock]).first(kShortWindowLength));
    // The start window is 18 rising points, 6 ones, 6 falling points of the short window and 6
    // zeros left from initialisation, 36 in all. The stop window is its mirror image, so it must
    // be made last.
    auto next = std::copy_n(windows[kNormalBlock].begin(), kSubbandLines, windows[kStartBlock].begin());
    next = std::fill_n(next, kShortLines, 1.0f);
    std::copy_n(&windows[kShortBlock][kShortLines], kShortLines, next);
    std::ranges::reverse_copy(windows[kStartBlock], windows[kStopBlock].begin());
}

void reduce_aliasing(Spectrum& spectrum, int subbands, Direction direction) {
    static const AliasCoefficients shared;
    AliasCoefficients c = shared;
    // Turning the other way takes the opposite sign of ca; the flip is made in a copy, as the
    // shared table serves both directions.
    if (direction == Direction::kAnalysis)
        for (float& ca : c.ca) ca = -ca;
    // Starts at 1, because `edge` is the border with the subband below; 0 or 1 subbands have no
    // border to treat.
    for (int sb = 1; sb < subbands; ++sb) {
        float* edge = &spectrum[sb * kSubbandLines];
        for (int i = 0; i < kButterflies; ++i) {
            const float below = edge[-1 - i], above = edge[i];
            edge[-1 - i] = below * c.cs[i] - above * c.ca[i];
            edge[i] = above * c.cs[i] + below * c.ca[i];
        }
    }
}

void invert_frequencies(float* subband_samples) {
    static constexpr auto kSigns = [] {
        std::array<float, kSubbands> signs{};
        for (int sb = 0; sb < kSubbands; ++sb) signs[sb] = sb % 2 ? -1.0f : 1.0f;
        return signs;
    }();
    for (int slot = 1; slot < kSubbandLines; slot += 2)
        for (int sb = 0; sb < kSubbands; ++sb) subband_samples[slot * kSubbands + sb] *= kSigns[sb];
}

void rotate_mid_side(Spectrum& first, Spectrum& second, int start, int end) {
    // With 1/√2 the step is its own inverse: 3 and 1 become 4/√2 and 2/√2, and then 3 and 1 again.
    constexpr float kScale = std::numbers::sqrt2_v<float> / 2;
    for (int i = start; i < end; ++i) {
        const float a = first[i], b = second[i];
        first[i] = (a + b) * kScale;
        second[i] = (a - b) * kScale;
    }
}

}  // namespace kvx::mpa
