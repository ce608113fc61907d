#include "media/audio/aac/long_term_prediction.h"

#include <algorithm>
#include <cmath>

namespace kvx::aac {
namespace {

float round_to_16_bits(float sample) {
    const float limited = sample > INT16_MIN ? std::min<float>(sample, INT16_MAX) : INT16_MIN;
    return static_cast<float>(static_cast<int>(limited + std::copysign(0.5f, limited)));
}

}  // namespace

void LtpData::add_estimate(const IcsInfo& ics, const Frame& estimate, Frame& spectrum) const {
    for (int sfb = 0; sfb < std::min(ics.max_sfb, kMaxLtpBands); ++sfb) {
        if (!ltp_long_used[sfb]) continue;
        for (int line = ics.swb_offset[sfb]; line < ics.swb_offset[sfb + 1]; ++line) spectrum[line] += estimate[line];
    }
}

void LtpHistory::update(const Frame& samples, const Frame& overlap) {
    std::copy_n(&samples_[kFrameLength], kFrameLength, samples_.begin());
    std::ranges::transform(samples, &samples_[kFrameLength], round_to_16_bits);
    std::ranges::transform(overlap, &samples_[2 * kFrameLength], round_to_16_bits);
}

void LtpHistory::estimate(const LtpData& data, WindowChoice window, Frame& spectrum) const {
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
