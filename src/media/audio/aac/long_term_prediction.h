// Long-term prediction estimates a frame from the samples decoded before it (ISO/IEC 14496-3, 4.6.7). The encoder
// keeps the same history as the decoder.
#pragma once

#include "media/audio/aac/filter_bank.h"

namespace kvx::aac {

inline constexpr int kMaxLtpBands = 40;
inline constexpr int kLtpLagBits = 11;
inline constexpr int kLtpCoefBits = 3;
inline constexpr std::array<float, 1 << kLtpCoefBits> kLtpGains = {0.570829f, 0.696616f, 0.813004f, 0.911304f,
                                                                   0.984900f, 1.067894f, 1.194601f, 1.369533f};

/// ltp_data(); the short windows' part only where a syntax carries it.
struct LtpData {
    int ltp_lag = 0;
    int ltp_coef = 0;
    std::array<bool, kMaxLtpBands> ltp_long_used{};
    std::array<bool, kShortWindows> ltp_short_used{};
    std::array<uint8_t, kShortWindows> ltp_short_lag{};  ///< 0 unless ltp_short_lag_present

    /// Adds the bands in use of `estimate` to `spectrum`: of a long window, or of each short window in use.
    void add_estimate(const IcsInfo& ics, const Frame& estimate, Frame& spectrum) const;
};

class LtpHistory {
public:
    /// Takes in what the filter bank has made of a frame, as 16-bit values.
    void update(const Frame& samples, const Frame& overlap);

    /// The spectrum of the history, delayed and scaled. Eight short windows have each their own estimate, of the same
    /// 256 samples with the window's lag; a window that doesn't use one stays 0.
    void estimate(const LtpData& data, WindowChoice window, Frame& spectrum) const;

    /// Two frames of output, the half that awaits its overlap, and a frame of zeros.
    std::span<const float> samples() const { return samples_; }

private:
    std::array<float, 4 * kFrameLength> samples_{};
};

}  // namespace kvx::aac
