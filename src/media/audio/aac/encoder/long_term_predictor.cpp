/*
 * Searches a channel's decoded past for the lag and gain that best match the block to be coded,
 * and codes bands as prediction errors where that saves bits. For each frame `predict` comes
 * first, on the unquantised spectrum; after quantisation, `decoded_spectra` rebuilds the lines and
 * `aac_ltp_reconstruct` takes them into the history. These two methods share `window_` and
 * `estimate_`, so they must be given the same frame. Frames without prediction go through both as
 * well, or the history falls out of step.
 */
#include "media/audio/aac/encoder/long_term_predictor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "media/audio/aac/codebooks.h"
#include "primitives/audio/quantization.h"
#include "primitives/signal/real_fft.h"

namespace kvx::aac {
namespace {

constexpr int kBlockLength = 2 * kFrameLength;
constexpr int kFftOrder = 12;
constexpr int kFftLength = 1 << kFftOrder;
constexpr int kLtpHeadBits = 1 + kLtpLagBits + kLtpCoefBits;

using FftBuffer = std::array<float, kFftLength>;

/// Entry n is the product of `target` with the history from sample n on.
FftBuffer cross_correlation(FftBuffer target, std::span<const float> history) {
    // The history's spectrum times the conjugate of the target's gives the correlation after the
    // inverse transform. That correlation is circular, but the second half of `target` is zero, so
    // entries up to kBlockLength do not wrap round.
    static const RealFftSpec fft(kFftOrder);
    FftBuffer product;
    fft_forward_real_edgepair(target.data(), target.data(), fft);
    fft_forward_real_edgepair(history.data(), product.data(), fft);
    product[0] *= target[0];
    product[1] *= target[1];
    for (int re = 2, im = 3; re < kFftLength; re += 2, im += 2) {
        const float real = product[re] * target[re] + product[im] * target[im];
        product[im] = product[im] * target[re] - product[re] * target[im];
        product[re] = real;
    }
    fft_inverse_real_edgepair(product.data(), product.data(), fft);
    for (float& value : product) value /= kFftLength;
    return product;
}

int nearest_gain_index(double gain) {
    const auto distance = [gain](float entry) { return std::abs(entry - gain); };
    return static_cast<int>(std::ranges::min_element(kLtpGains, {}, distance) - kLtpGains.begin());
}

Frame dequantized(const AacChannelCoding& channel) {
    const QuantizationTables& tables = QuantizationTables::shared();
    Frame spectrum{};
    const int16_t* values = channel.quantized.values.data();
    // Values are packed in the order of the bands, so the pointer also moves past a band with the
    // zero codebook; otherwise the bands behind it would get the wrong values.
    for_each_band(channel.ics, [&](const BandLines& lines) {
        if (channel.quantized.codebooks[lines.band] != kZeroCodebook) {
            const float gain = tables.gain(channel.quantized.scalefactors[lines.band] - kScalefactorOffset);
            for (int i = 0; i < lines.width; ++i) spectrum[lines.start + i] = gain * tables.pow43(values[i]);
        }
        values += lines.width;
    });
    return spectrum;
}

}  // namespace

std::optional<LtpData> LongTermPredictor::aac_ltp_search(const Frame& first, const Frame& second) const {
    FftBuffer target{};
    std::ranges::copy(second, std::ranges::copy(first, target.begin()).out);
    const std::span<const float> history = history_.samples();
    const FftBuffer correlation = cross_correlation(target, history);

    const auto square = [&](int index) { return double{history[index]} * history[index]; };
    double energy = 0;
    // The sum lacks the sample at kBlockLength, which the first pass of the loop adds. Each
    // further lag adds one sample in front and drops one at the end.
    for (int i = kBlockLength + 1; i < kFftLength; ++i) energy += square(i);

    std::optional<LtpData> best;
    double best_match = 0;
    for (int lag = 0; lag < 1 << kLtpLagBits; ++lag) {
        const int start = kBlockLength - lag;
        energy += square(start) - (lag > 0 ? square(start + kBlockLength) : 0);
        const double product = correlation[start];
        // A gain of product / energy takes product * product / energy off the squared error, so
        // the largest such value wins. Product 6 with energy 9 matches by 4; product 5 with energy
        // 5 replaces it, as 25 > 4 * 5.
        if (product <= 0 || energy <= 0 || product * product <= best_match * energy) continue;
        best_match = product * product / energy;
        best = LtpData{lag, nearest_gain_index(product / energy)};
    }
    return best;
}

void LongTermPredictor::predict(const ChannelAnalyzer& analyzer, float margin_per_bit, AacChannelCoding& coding) {
    // Set before any return, because `aac_ltp_reconstruct` needs the window of unpredicted frames
    // too.
    window_ = analyzer.window();
    coding.ltp.reset();
    if (coding.ics.eight_short()) return;
    std::optional<LtpData> ltp = aac_ltp_search(analyzer.oldest(), analyzer.middle());
    if (!ltp) return;

    history_.estimate(*ltp, window_, estimate_);
    const int band_count = std::min(coding.ics.max_sfb, kMaxLtpBands);
    Frame residual;
    std::ranges::transform(coding.spectrum, estimate_, residual.begin(), std::minus());
    float gain = 0;
    for (int band = 0; band < band_count; ++band) {
        const float error = energy_of(coding.lines_of(band, residual));
        const MaskedBand& original = coding.bands[band];
        ltp->ltp_long_used[band] = error < original.energy;
        if (ltp->ltp_long_used[band]) gain += std::log10(original.energy / error) * static_cast<float>(original.lines);
    }
    // The side information costs one flag per band besides the head, so the gain in bits must
    // exceed both together.
    if (gain / margin_per_bit <= static_cast<float>(band_count + kLtpHeadBits)) return;

    coding.ltp = ltp;
    for (int band = 0; band < band_count; ++band) {
        if (!ltp->ltp_long_used[band]) continue;
        std::ranges::copy(coding.lines_of(band, residual), coding.lines_of(band, coding.spectrum).begin());
        // The threshold stays as it is: noise in the prediction error comes out as the same noise
        // in the decoded signal.
        coding.bands[band].energy = energy_of(coding.lines_of(band, residual));
    }
}

void LongTermPredictor::aac_ltp_reconstruct(const AacChannelCoding& coding, Frame& spectrum) {
    if (coding.ltp) coding.ltp->add_estimate(coding.ics, estimate_, spectrum);
    Frame samples;
    AACFilterBank::shared().inverse(spectrum, window_, overlap_, samples);
    history_.update(samples, overlap_);
}

std::array<Frame, 2> decoded_spectra(const ElementCoding& element) {
    std::array<Frame, 2> spectra{};
    std::ranges::transform(element.channels(), spectra.begin(), dequantized);
    for_each_band(element.storage[0].ics, [&](const BandLines& lines) {
        if (!element.mid_side.ms_used[lines.band]) return;
        for (int i = lines.start; i < lines.start + lines.width; ++i) {
            // Undoes the halving of the mid/side step: 10 and 4 are coded as 7 and 3, and return
            // as 7 + 3 and 7 - 3.
            const float mid = spectra[0][i], side = spectra[1][i];
            spectra[0][i] = mid + side;
            spectra[1][i] = mid - side;
        }
    });
    return spectra;
}

}  // namespace kvx::aac
