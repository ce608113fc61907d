/*
 * Checks the steps that rebuild the high band: linear prediction from the covariances of a
 * subband, then patching, energy and adjustment. The first test uses signals whose predictor is
 * known in closed form; the second runs the steps in order on random data and records the results,
 * so that every variant can be compared.
 */
#include "primitives/audio/sbr/high_band.h"

#include "support/variants.h"

namespace kvx {
namespace {

TEST(SbrPrediction, FindsTheRecursionOfEachBand) {
    // A sum of two tones obeys x[n] = (a + b) x[n - 1] - a b x[n - 2], so the predictor, which
    // carries the opposite signs, is -(a + b) and a b.
    const Complex32 first = std::polar(1.0f, 0.4f), second = std::polar(1.0f, -1.3f);
    std::vector<QmfSlot> slots(40);
    for (int n = 0; n < 40; ++n) {
        const Complex32 two_tones = std::pow(first, n) + 2.0f * std::pow(second, n);
        slots[n].re[1] = 1;
        slots[n].re[2] = two_tones.real();
        slots[n].im[2] = two_tones.imag();
        slots[n].re[3] = n < 39 ? 1 : 1000;  // would need a coefficient beyond the limit
    }
    std::array<SubbandCovariance, 4> bands;
    sbr_covariance_f32(slots, bands);
    // The first two of the 40 slots serve only as history, which leaves 38 products of 1.
    EXPECT_EQ(bands[1].phi00, 38);

    // Band 0 is silent and band 3 breaks the limit, so both get no prediction at all. The constant
    // band needs one coefficient, -1.
    const SubbandPredictor expected[] = {{}, {-1, 0}, {-first - second, first * second}, {}};
    for (size_t k = 0; k < bands.size(); ++k) {
        const SubbandPredictor found = sbr_lpc_coefficients_complex_f32(bands[k]);
        EXPECT_LT(std::abs(found.alpha0 - expected[k].alpha0) + std::abs(found.alpha1 - expected[k].alpha1), 1e-4) << k;
    }
}

TEST(SbrHighBand, VariantsAgree) {
    support::expect_variants_agree([](support::Trial& trial) {
        const auto fill = [&](std::span<float> values) {
            std::ranges::copy(trial.array<float>(values.size(), -2, 2), values.begin());
        };
        std::array<QmfSlot, 8> low{}, high{};
        for (QmfSlot& slot : low) {
            fill(slot.re);
            fill(slot.im);
        }
        std::array<SubbandCovariance, 21> covariances;
        sbr_covariance_f32(low, covariances);
        trial.record(covariances);

        // The band range is drawn so that it ends within the slot.
        const int bands = trial.between(1, 30), first = trial.between(20, kQmfBands - bands);
        PatchFilter filter{2, first, bands};
        BandValues gain{}, noise{}, sine{}, energy{};
        for (BandValues* values : {&filter.now, &filter.previous.re, &filter.second_previous.im, &gain, &noise, &sine})
            fill(std::span(*values).first(bands));
        BandAdjustment::Noise noise_values;
        fill(noise_values.re);
        fill(noise_values.im);

        // The 8 slots of input give 6 of output, as the filter also needs two slots of history.
        sbr_patch_f32(low.data(), std::span(high).first(6), filter);
        // Measured before the adjustment, which changes `high` in place.
        sbr_energy_f32(high, first, bands, energy);
        sbr_adjust_f32(high, {first, bands, gain, noise, sine, noise_values, trial.between(0, 512), 3});
        trial.record(energy);
        trial.record(high);
    });
}

}  // namespace
}  // namespace kvx
