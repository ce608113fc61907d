#include <gtest/gtest.h>

#include <vector>

#include "media/audio/crc16.h"
#include "media/audio/psychoacoustics/threshold_adaptation.h"

namespace kvx {
namespace {

TEST(Crc16, GivesTheCheckValuesInAnyPieces) {
    struct Case {
        int copies;  ///< of the nine digits
        uint16_t initial;
        uint16_t check;
    };
    // The published check values, and those of 27 and 36 digits by feeding the polynomial one bit at a time, which
    // reach the sixteen and the eight bytes at a time.
    const Case cases[] = {{1, 0xFFFF, 0xAEE7}, {1, 0, 0xFEE8},      {3, 0xFFFF, 0x5778},
                          {3, 0, 0xB1EF},      {4, 0xFFFF, 0x12CF}, {4, 0, 0x10C7}};
    for (const Case& test : cases) {
        std::vector<uint8_t> digits;
        for (int copy = 0; copy < test.copies; ++copy)
            for (char digit = '1'; digit <= '9'; ++digit) digits.push_back(static_cast<uint8_t>(digit));
        const size_t bits = 8 * digits.size();
        // The first two bits of the digits are zeros. Whole bytes go faster than the others.
        const std::vector<std::pair<size_t, size_t>> splits[] = {
            {{2, 45}, {45, bits}}, {{0, bits}}, {{0, 8}, {8, bits}}, {{0, bits - 11}, {bits - 11, bits}}};
        for (const auto& pieces : splits) {
            Crc16 crc(test.initial);
            crc.update_zeros(pieces.front().first);
            for (const auto& [first, end] : pieces) crc.update_bits(digits, first, end - first);
            EXPECT_EQ(crc.value(), test.check)
                << test.copies << " copies, " << pieces.size() << " pieces from bit " << pieces.front().first;
        }
    }
}

/// Ten bands of ten lines, 30 dB above their thresholds: an entropy of 300.
std::vector<MaskedBand> falling_bands(float min_snr) {
    std::vector<MaskedBand> bands;
    for (float energy = 1e9f; bands.size() < 10; energy /= 3) {
        bands.push_back({.energy = energy, .threshold = energy / 1000, .min_snr = min_snr, .lines = 10});
        bands.back().measure_entropy();
    }
    return bands;
}

float adapted_entropy(std::vector<MaskedBand>& bands, float target, bool expect_holes) {
    EXPECT_EQ(adapt_thresholds(std::vector{MaskedChannel{bands}}, target, {1.4f, 1}), expect_holes);
    float entropy = 0;
    for (MaskedBand& band : bands) {
        band.measure_entropy();
        entropy += std::max(band.entropy, 0.0f);
    }
    return entropy;
}

TEST(ThresholdAdaptation, RaisesThresholdsAndThenDropsTheWeakestBands) {
    std::vector<MaskedBand> bands = falling_bands(0.5f);
    EXPECT_NEAR(adapted_entropy(bands, 400, false), 300, 0.01);
    // Thresholds only ever rise, so a step that goes too far stays.
    EXPECT_NEAR(adapted_entropy(bands, 200, false), 192, 12);

    // Each band must keep 20 dB, which alone is an entropy of 200.
    bands = falling_bands(0.01f);
    EXPECT_NEAR(adapted_entropy(bands, 90, true), 120, 1);
    EXPECT_GT(bands[5].entropy, 0);
    EXPECT_EQ(bands[6].entropy, MaskedBand::kHole);
}

}  // namespace
}  // namespace kvx
