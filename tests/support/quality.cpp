/*
 * Scores decoded pictures by their squared error and sounds by correlating them with a single
 * frequency.
 */
#include "support/quality.h"

#include <complex>
#include <numbers>

namespace support {

double psnr(std::span<const uint8_t> reference, std::span<const uint8_t> decoded) {
    if (reference.size() != decoded.size() || reference.empty()) return -kInfinity;
    int64_t noise = 0;
    for (size_t i = 0; i < reference.size(); ++i) noise += (reference[i] - decoded[i]) * (reference[i] - decoded[i]);
    // Equal inputs have no noise to divide by, hence infinity; if every sample is off by one, the
    // result is 10 * log10(65025), about 48.1 dB.
    return noise == 0 ? kInfinity : 10 * std::log10(255.0 * 255.0 * reference.size() / noise);
}

// One bad frame can't hide in a good average; a length that isn't a whole number of frames gives
// minus infinity.
double worst_frame_psnr(std::span<const uint8_t> reference, std::span<const uint8_t> decoded, size_t frame_size) {
    if (reference.size() != decoded.size() || reference.empty() || reference.size() % frame_size) return -kInfinity;
    double worst = kInfinity;
    for (size_t start = 0; start < reference.size(); start += frame_size)
        worst = std::min(worst, psnr(reference.subspan(start, frame_size), decoded.subspan(start, frame_size)));
    return worst;
}

double tone_amplitude(std::span<const int16_t> samples, int channels, int channel, double frequency, int sample_rate) {
    const size_t frames = samples.size() / channels;
    std::complex<double> sum;
    for (size_t n = 0; n < frames; ++n)
        sum += samples[n * channels + channel] / 32768.0 *
               std::polar(1.0, 2 * std::numbers::pi * frequency * n / sample_rate);
    // A sine of amplitude A sums to about A * frames / 2 whatever its phase, so doubling restores
    // A.
    return 2 * std::abs(sum) / frames;
}

}  // namespace support
