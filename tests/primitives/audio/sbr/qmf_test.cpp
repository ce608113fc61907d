/*
 * Checks the QMF banks against the sum that defines them, against the signal they should restore
 * and between variants. A bank keeps the history of one stream, so each test makes fresh ones and
 * feeds them all slots in one call. The specs select the number of bands and whether the values
 * are real or complex.
 */
#include "primitives/audio/sbr/qmf.h"

#include <numbers>

#include "primitives/audio/sbr/qmf_window.h"
#include "support/variants.h"

namespace kvx {
namespace {

using std::numbers::pi;

TEST(Qmf, AnalysisIsTheDefiningSum) {
    const struct {
        const QmfSpec& spec;
        double gain, phase;
    } cases[] = {{qmf_complex_analysis_32_spec(), 2, -0.5},
                 {qmf_complex_analysis_64_spec(), 1, 1},
                 {qmf_real_analysis_32_spec(), 2, -96}};
    for (const auto& [spec, gain, phase] : cases) {
        // The window spans 10 slots, so the last of 13 is free of the silence the bank starts
        // with. Bands from 29 up are not active and must be zero.
        constexpr int kSlots = 13, kActiveBands = 29;
        const int m = spec.bands;
        support::Trial trial(1);
        const auto x = trial.array<float>(kSlots * m, -1, 1);
        std::vector<QmfSlot> slots(kSlots);
        QmfBank bank(spec);
        qmf_analysis_f32(x.data(), slots, kActiveBands, bank);

        for (int k = 0; k < m; ++k) {
            std::complex<double> sum;
            // Age 0 is the newest sample. With 32 bands every second value of the window is used,
            // hence age * 64 / m.
            for (int age = 0; age < 10 * m && k < kActiveBands; ++age) {
                // Going on by 2 * m samples would turn the angle by an odd multiple of pi and flip
                // the sign; the remainder leaves that out, so such signs have to lie in the
                // window.
                const double angle = pi * (k + 0.5) * (2 * (age % (2 * m)) + phase) / (2 * m);
                sum += gain * x[x.size() - 1 - age] * kQmfWindow[age * 64 / m] * std::polar(1.0, angle);
            }
            EXPECT_NEAR(slots.back().re[k], sum.real(), 1e-4);
            EXPECT_NEAR(slots.back().im[k], spec.values == QmfSpec::Values::kReal ? 0 : sum.imag(), 1e-4);
        }
    }
}

TEST(Qmf, SynthesisUndoesAnalysisAtEitherRate) {
    const std::pair<const QmfSpec&, const QmfSpec&> cases[] = {
        {qmf_complex_analysis_32_spec(), qmf_complex_synthesis_32_spec()},
        {qmf_complex_analysis_32_spec(), qmf_complex_synthesis_64_spec()},
        {qmf_real_analysis_32_spec(), qmf_real_synthesis_32_spec()},
        {qmf_real_analysis_32_spec(), qmf_real_synthesis_64_spec()}};
    const auto signal = [](double t) { return (std::sin(0.1087 * t) + std::sin(2.3 * t)) / 2; };
    for (const auto& [analysis_spec, synthesis_spec] : cases) {
        // The delay counts samples at the input rate, whatever the output rate is.
        constexpr int kSlots = 64, kDelay = 289;
        std::vector<float> input(kSlots * 32), output(kSlots * synthesis_spec.bands);
        for (size_t t = 0; t < input.size(); ++t) input[t] = static_cast<float>(signal(t));
        std::vector<QmfSlot> slots(kSlots);
        QmfBank analysis(analysis_spec), synthesis(synthesis_spec);
        qmf_analysis_f32(input.data(), slots, 32, analysis);
        qmf_synthesis_f32(slots, output.data(), synthesis);

        double worst = 0;
        // The first half is left out, as it holds the delay and the filling of both banks. With 64
        // bands an output step is half an input sample, which is why the signal is a function of
        // real time.
        for (size_t t = output.size() / 2; t < output.size(); ++t)
            worst = std::max(worst, std::abs(output[t] - signal(t * 32.0 / synthesis_spec.bands - kDelay)));
        EXPECT_LT(worst, 2e-3) << synthesis_spec.bands << " bands";
    }
}

TEST(Qmf, VariantsAgree) {
    support::expect_variants_agree([](support::Trial& trial) {
        const bool wide = trial.between(0, 1);
        QmfBank analysis(wide ? qmf_complex_analysis_64_spec() : qmf_real_analysis_32_spec());
        QmfBank synthesis(wide ? qmf_complex_synthesis_64_spec() : qmf_complex_synthesis_32_spec());
        std::vector<QmfSlot> slots(12);
        // The synthesis writes over this buffer, so both banks must have the same number of bands.
        const auto samples = trial.array<float>(slots.size() * analysis.spec->bands, -32768, 32768);
        qmf_analysis_f32(samples.data(), slots, trial.between(0, 32), analysis);
        qmf_synthesis_f32(slots, samples.data(), synthesis);
    });
}

}  // namespace
}  // namespace kvx
