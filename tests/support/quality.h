// How far a decoded signal is from its reference. Signals of different lengths are infinitely far apart.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace support {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// Of 8-bit samples, in dB.
double psnr(std::span<const uint8_t> reference, std::span<const uint8_t> decoded);
double worst_frame_psnr(std::span<const uint8_t> reference, std::span<const uint8_t> decoded, size_t frame_size);

/// In dB.
template <typename Reference, typename Decoded>
double snr(const Reference& reference, const Decoded& decoded) {
    if (reference.size() != decoded.size() || reference.empty()) return -kInfinity;
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double value = reference[i], error = value - decoded[i];
        signal += value * value;
        noise += error * error;
    }
    return noise == 0 ? kInfinity : 10 * std::log10(signal / noise);
}

template <typename Reference, typename Decoded>
double max_error(const Reference& reference, const Decoded& decoded) {
    if (reference.size() != decoded.size()) return kInfinity;
    double largest = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double error = std::abs(static_cast<double>(reference[i]) - decoded[i]);
        largest = std::isnan(error) ? kInfinity : std::max(largest, error);
    }
    return largest;
}

/// The amplitude, as a fraction of full scale, of one frequency in one channel of interleaved samples.
double tone_amplitude(std::span<const int16_t> samples, int channels, int channel, double frequency, int sample_rate);

}  // namespace support
