/*
 * Predicts a frame's spectrum from output that is already decoded. LtpHistory::update() moves the
 * history on by a frame, estimate() sends a delayed and scaled stretch of it through the forward
 * filter bank, and LtpData::add_estimate() adds the flagged bands to a spectrum. An estimate
 * depends on what the last update() stored, so a frame must be estimated before it is taken in
 * itself.
 */
#include "media/audio/aac/long_term_prediction.h"

#include <algorithm>
#include <cmath>

namespace kvx::aac {
namespace {

/// How far into the history a short window's estimate starts, less its lag.
constexpr int kShortEstimateEnd = 2824;
/// The bands of a short window that may use its estimate.
constexpr int kMaxLtpShortBands = 8;

// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. Limiting comes first so that the
// cast stays in range; a NaN fails the comparison and becomes INT16_MIN.
float round_to_16_bits(float sample) {
    const float limited = sample > INT16_MIN ? std::min<float>(sample, INT16_MAX) : INT16_MIN;
    return static_cast<float>(static_cast<int>(limited + std::copysign(0.5f, limited)));
}

}  // namespace

void LtpData::add_estimate(const IcsInfo& ics, const Frame& estimate, Frame& spectrum) const {
    if (ics.eight_short()) {
        for (int window = 0; window < kShortWindows; ++window) {
            if (!ltp_short_used[window]) continue;
            // The edges count within one window, so the same `end` serves each window from its own
            // first line.
            const int end = ics.swb_offset[std::min(ics.max_sfb, kMaxLtpShortBands)];
            for (int line = window * kShortLength; line < window * kShortLength + end; ++line)
                spectrum[line] += estimate[line];
        }
        return;
    }
    for (int sfb = 0; sfb < std::min(ics.max_sfb, kMaxLtpBands); ++sfb) {
        if (!ltp_long_used[sfb]) continue;
        for (int line = ics.swb_offset[sfb]; line < ics.swb_offset[sfb + 1]; ++line) spectrum[line] += estimate[line];
    }
}

void LtpHistory::update(const Frame& samples, const Frame& overlap) {
    // The shift must precede the writes below. The old overlap isn't moved, as the new samples
    // take its place, and the last quarter stays zero.
    std::copy_n(&samples_[kFrameLength], kFrameLength, samples_.begin());
    std::ranges::transform(samples, &samples_[kFrameLength], round_to_16_bits);
    std::ranges::transform(overlap, &samples_[2 * kFrameLength], round_to_16_bits);
}

void LtpHistory::estimate(const LtpData& data, WindowChoice window, Frame& spectrum) const {
    if (window.sequence == WindowSequence::kEightShort) {
        spectrum.fill(0);
        for (int w = 0; w < kShortWindows; ++w) {
            if (!data.ltp_short_used[w]) continue;
            // With both lags 0 this reads samples 2824 to 3079, the last eight of them from the
            // zeros at the end.
            const float* delayed = &samples_[kShortEstimateEnd - (data.ltp_lag + data.ltp_short_lag[w])];
            std::array<float, 2 * kShortLength> scaled;
            for (int i = 0; i < 2 * kShortLength; ++i) scaled[i] = kLtpGains[data.ltp_coef] * delayed[i];
            AACFilterBank::shared().forward_short_window(scaled.data(), window, w, &spectrum[w * kShortLength]);
        }
        return;
    }
    // A lag of 100 starts at 1948, so the last 924 of the 2048 samples are zeros.
    const float* delayed = &samples_[2 * kFrameLength - data.ltp_lag];
    const float gain = kLtpGains[data.ltp_coef];
    Frame first, second;
    for (int i = 0; i < kFrameLength; ++i) {
        first[i] = gain * delayed[i];
        second[i] = gain * delayed[kFrameLength + i];
    }
    AACFilterBank::shared().forward(first, second, window, spectrum);
}

}  // namespace kvx::aac
