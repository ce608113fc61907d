#include <numbers>

#include "decoding.h"
#include "media/audio/aac/ssr/band_synthesis.h"
#include "media/audio/aac/ssr/prototype.h"
#include "support/quality.h"

namespace kvx::aac::ssr {
namespace {

TEST(AacSsr, PolyphaseSynthesisUndoesTheAnalysis) {
    constexpr int kDelay = 95;
    Frame input, output;
    for (int i = 0; i < kFrameLength; ++i) input[i] = static_cast<float>(std::sin(0.0015 * i * i));
    std::array<BandFrame, kBands> bands{};
    for (int band = 0; band < kBands; ++band) {
        for (int n = 0; n < kBandLength; ++n) {
            for (int j = 0; j <= std::min(kDelay, kBands * n); ++j) {
                const double modulation = std::cos((2 * band + 1) * (2 * j + 5) * std::numbers::pi / 16);
                bands[band][n] += static_cast<float>(2 * prototype(j) * modulation * input[kBands * n - j]);
            }
        }
    }
    PolyphaseSynthesis().merge(bands, output);
    EXPECT_LE(support::max_error(std::span(input).first(kFrameLength - kDelay), std::span(output).subspan(kDelay)),
              5e-4);
}

TEST(AacSsr, AGainCurveActsOnBothWindowsThatOverlapIt) {
    BandGains gains;
    gains[0].points = {{.exponent = 2, .location = 16}};
    GainCompensator compensator;
    BandBlock first, second;
    first.fill(1);
    second.fill(1);
    compensator.compensate(gains, WindowSequence::kOnlyLong, first);
    compensator.compensate({}, WindowSequence::kLongStart, second);
    EXPECT_EQ(first[0], 0.25f);
    for (const auto& [position, value] : {std::pair{16, 0.25f}, {20, 0.5f}, {24, 1.0f}, {255, 1.0f}}) {
        EXPECT_EQ(first[kBandLength + position], value);
        EXPECT_EQ(second[position], value);
    }
}

TEST(AacSsr, ALineSoundsAtItsFrequencyInEveryBand) {
    for (const int line : {100, 300, 600, 900}) {
        BandSynthesis synthesis;
        Frame spectrum{}, first, second;
        spectrum[line] = 1000;
        synthesis.aac_ssr_filter_bank(spectrum, {}, {}, first);
        synthesis.aac_ssr_filter_bank({}, {}, {}, second);
        AACFilterBank::shared().forward(first, second, {}, spectrum);
        const auto peak = std::ranges::max_element(spectrum, {}, [](float value) { return std::abs(value); });
        EXPECT_NEAR(peak - spectrum.begin(), line, 1);
    }
}

}  // namespace
}  // namespace kvx::aac::ssr
