/*
 * Merges the band signals into one of four times their rate by adding, for each band sample, a
 * scaled copy of that band's filter. The copies overlap, so what reaches past the frame waits in
 * tail_, and frames must pass through the same object in order.
 */
#include "media/audio/aac/ssr/polyphase_synthesis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "media/audio/aac/ssr/prototype.h"

namespace kvx::aac::ssr {
namespace {

using Filters = std::array<std::array<float, PolyphaseSynthesis::kTaps>, kBands>;

Filters make_filters() {
    Filters filters;
    for (int band = 0; band < kBands; ++band) {
        for (int j = 0; j < PolyphaseSynthesis::kTaps; ++j) {
            const double modulation = std::cos((2 * band + 1) * (2 * j - 3) * std::numbers::pi / 16);
            filters[band][j] = static_cast<float>(8 * prototype(j) * modulation);
        }
    }
    return filters;
}

}  // namespace

void PolyphaseSynthesis::merge(const std::array<BandFrame, kBands>& bands, Frame& samples) {
    static const Filters filters = make_filters();
    // The last sample of a band starts its filter at kFrameLength - 4, which ends at kFrameLength
    // + 91, within the kTaps spare places.
    std::array<float, kFrameLength + kTaps> sum{};
    std::ranges::copy(tail_, sum.begin());
    for (int band = 0; band < kBands; ++band)
        for (int n = 0; n < kBandLength; ++n)
            for (int j = 0; j < kTaps; ++j) sum[kBands * n + j] += bands[band][n] * filters[band][j];
    std::copy_n(sum.begin(), kFrameLength, samples.begin());
    std::copy_n(sum.begin() + kFrameLength, kTaps, tail_.begin());
}

}  // namespace kvx::aac::ssr
