/*
 * Estimates for each subband how far the signal stands above the noise it can hide. A windowed FFT
 * gives the energy of each line, and the lower lines are compared with a prediction from the
 * channel's two previous blocks. Energy and unpredictability are summed over partitions of the
 * spectrum and spread to their neighbours, which yields a masking threshold for each line. The
 * constructor prepares the window and the tables for one sample rate; after that only the
 * histories change, so the blocks of a channel must come in time order and at even steps.
 */
#include "media/audio/mpeg/encoder/layer12/subband_masking.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "media/audio/psychoacoustics/bark_scale.h"

namespace kvx::mpa {
namespace {

// One partition: its width in spectral lines, the signal-to-noise ratio in dB that it needs when
// fully tonal, and the ratio in dB below which it never goes.
struct PartitionRow {
    int lines;
    float tone_masking_noise;
    float least_snr;
};

struct QuietRun {
    int lines;
    float threshold;
};

// By sampling_frequency. The lower sample rates use the tables of their doubles.
constexpr PartitionRow kPartitions44100[] = {
    {1, 24.5f, 0},     {1, 24.5f, 0},     {1, 24.5f, 0},     {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 20},
    {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 20},
    {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 17},    {3, 24.5f, 17},    {3, 24.5f, 15},
    {3, 24.5f, 10},    {3, 24.5f, 7},     {3, 24.5f, 7},     {3, 25, 4.4f},     {3, 25.6f, 4.5f},  {3, 26.2f, 4.5f},
    {4, 26.7f, 4.5f},  {4, 27.4f, 4.5f},  {4, 27.9f, 4.5f},  {4, 28.4f, 4.5f},  {4, 28.9f, 4.5f},  {4, 29.4f, 4.5f},
    {5, 29.8f, 4.5f},  {5, 30.3f, 4.5f},  {6, 30.8f, 4.5f},  {6, 31.2f, 4.5f},  {7, 31.7f, 4.5f},  {7, 32.1f, 4.5f},
    {8, 32.5f, 4.5f},  {8, 32.9f, 4.5f},  {8, 33.3f, 4.5f},  {10, 33.7f, 4.5f}, {10, 34.1f, 4.5f}, {11, 34.5f, 4.5f},
    {11, 34.9f, 4.5f}, {11, 35.2f, 4.5f}, {15, 35.6f, 4.5f}, {15, 36, 4.5f},    {15, 36.3f, 4.5f}, {21, 36.7f, 4.5f},
    {21, 37.1f, 4.5f}, {22, 37.4f, 4.5f}, {28, 37.8f, 4.5f}, {28, 38.1f, 4.5f}, {29, 38.4f, 4.5f}, {30, 38.8f, 4.5f},
    {30, 39.1f, 4.5f}, {38, 39.5f, 4.5f}, {43, 39.8f, 3.5f}};
constexpr PartitionRow kPartitions48000[] = {
    {1, 24.5f, 0},     {1, 24.5f, 0},     {1, 24.5f, 0},     {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 20},
    {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 20},
    {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 20},    {1, 24.5f, 17},    {1, 24.5f, 17},    {3, 24.5f, 15},
    {3, 24.5f, 10},    {3, 24.5f, 7},     {3, 24.5f, 7},     {3, 25.1f, 4.4f},  {3, 25.8f, 4.5f},  {3, 26.4f, 4.5f},
    {3, 26.9f, 4.5f},  {4, 27.5f, 4.5f},  {4, 28.1f, 4.5f},  {4, 28.6f, 4.5f},  {4, 29.1f, 4.5f},  {5, 29.6f, 4.5f},
    {5, 30.2f, 4.5f},  {5, 30.7f, 4.5f},  {5, 31.1f, 4.5f},  {6, 31.5f, 4.5f},  {6, 31.9f, 4.5f},  {6, 32.3f, 4.5f},
    {8, 32.7f, 4.5f},  {8, 33.2f, 4.5f},  {9, 33.6f, 4.5f},  {9, 34, 4.5f},     {9, 34.3f, 4.5f},  {11, 34.7f, 4.5f},
    {11, 35.1f, 4.5f}, {13, 35.5f, 4.5f}, {14, 35.9f, 4.5f}, {14, 36.3f, 4.5f}, {18, 36.6f, 4.5f}, {19, 37, 4.5f},
    {19, 37.3f, 4.5f}, {26, 37.7f, 4.5f}, {26, 38, 4.5f},    {26, 38.4f, 4.5f}, {28, 38.7f, 4.5f}, {28, 39.1f, 4.5f},
    {32, 39.4f, 4.5f}, {42, 39.8f, 4.5f}, {42, 40.1f, 3.5f}, {5, 40.3f, 3.5f}};
constexpr PartitionRow kPartitions32000[] = {
    {1, 24.5f, 0},     {3, 24.5f, 0},     {3, 24.5f, 20},    {3, 24.5f, 20},    {3, 24.5f, 20},    {3, 24.5f, 20},
    {3, 24.5f, 20},    {3, 24.5f, 20},    {3, 24.5f, 17},    {3, 24.5f, 15},    {3, 24.5f, 15},    {3, 24.5f, 10},
    {3, 24.5f, 7},     {4, 24.5f, 7},     {4, 24.8f, 4.4f},  {4, 25.4f, 4.4f},  {4, 25.9f, 4.5f},  {4, 26.4f, 4.5f},
    {4, 26.9f, 4.5f},  {4, 27.3f, 4.5f},  {5, 27.8f, 4.5f},  {5, 28.3f, 4.5f},  {6, 28.8f, 4.5f},  {6, 29.3f, 4.5f},
    {6, 29.7f, 4.5f},  {6, 30.1f, 4.5f},  {7, 30.6f, 4.5f},  {7, 31, 4.5f},     {7, 31.4f, 4.5f},  {9, 31.8f, 4.5f},
    {9, 32.2f, 4.5f},  {10, 32.5f, 4.5f}, {11, 32.9f, 4.5f}, {11, 33.3f, 4.5f}, {13, 33.7f, 4.5f}, {13, 34.1f, 4.5f},
    {14, 34.4f, 4.5f}, {15, 34.8f, 4.5f}, {15, 35.2f, 4.5f}, {18, 35.5f, 4.5f}, {21, 35.9f, 4.5f}, {21, 36.2f, 4.5f},
    {26, 36.6f, 4.5f}, {28, 36.9f, 4.5f}, {28, 37.3f, 4.5f}, {38, 37.6f, 4.5f}, {38, 38, 4.5f},    {38, 38.3f, 4.5f},
    {16, 38.6f, 4.5f}};
// The line counts of each table add up to 512, which is kLines, so the partitions laid end to end
// give every line a threshold and stay inside the arrays. The tables have 57, 58 and 49 rows, and
// thresholds() has room for 64.
constexpr std::span<const PartitionRow> kPartitions[] = {kPartitions44100, kPartitions48000, kPartitions32000};

constexpr QuietRun kQuiet44100[] = {
    {1, 45.05f}, {1, 25.87f}, {1, 18.70f}, {1, 14.85f}, {1, 12.41f}, {1, 10.72f}, {1, 9.47f},  {1, 8.50f},  {1, 7.73f},
    {1, 7.10f},  {1, 6.56f},  {1, 6.11f},  {1, 5.72f},  {1, 5.37f},  {1, 5.07f},  {1, 4.79f},  {1, 4.55f},  {1, 4.32f},
    {1, 4.11f},  {1, 3.92f},  {1, 3.74f},  {1, 3.57f},  {1, 3.40f},  {1, 3.25f},  {1, 3.10f},  {1, 2.95f},  {1, 2.81f},
    {1, 2.67f},  {1, 2.53f},  {1, 2.39f},  {1, 2.25f},  {1, 2.11f},  {1, 1.97f},  {1, 1.83f},  {1, 1.68f},  {1, 1.53f},
    {1, 1.38f},  {1, 1.23f},  {1, 1.07f},  {1, 0.90f},  {1, 0.74f},  {1, 0.56f},  {1, 0.39f},  {1, 0.21f},  {1, 0.02f},
    {1, -0.17f}, {1, -0.36f}, {1, -0.56f}, {2, -0.96f}, {2, -1.37f}, {2, -1.79f}, {2, -2.21f}, {2, -2.63f}, {2, -3.03f},
    {2, -3.41f}, {2, -3.77f}, {2, -4.09f}, {2, -4.37f}, {2, -4.60f}, {2, -4.78f}, {2, -4.91f}, {2, -4.97f}, {2, -4.98f},
    {2, -4.92f}, {2, -4.81f}, {2, -4.65f}, {2, -4.43f}, {2, -4.17f}, {2, -3.87f}, {2, -3.54f}, {2, -3.19f}, {2, -2.82f},
    {4, -2.06f}, {4, -1.33f}, {4, -0.64f}, {4, -0.04f}, {4, 0.47f},  {4, 0.89f},  {4, 1.23f},  {4, 1.51f},  {4, 1.74f},
    {4, 1.93f},  {4, 2.11f},  {4, 2.28f},  {4, 2.45f},  {4, 2.63f},  {4, 2.82f},  {4, 3.03f},  {4, 3.25f},  {4, 3.49f},
    {4, 3.74f},  {4, 4.02f},  {4, 4.32f},  {4, 4.64f},  {4, 4.98f},  {4, 5.35f},  {8, 6.15f},  {8, 7.07f},  {8, 8.10f},
    {8, 9.25f},  {8, 10.54f}, {8, 11.97f}, {8, 13.56f}, {8, 15.30f}, {8, 17.23f}, {8, 19.33f}, {8, 21.64f}, {8, 24.15f},
    {8, 26.88f}, {8, 29.84f}, {8, 33.04f}, {8, 36.51f}, {8, 40.24f}, {8, 44.26f}, {8, 48.58f}, {8, 53.21f}, {8, 58.17f},
    {8, 63.48f}, {8, 69.13f}, {8, 69.13f}, {8, 69.13f}, {8, 69.13f}, {8, 69.13f}, {8, 69.13f}, {8, 69.13f}, {8, 69.13f},
    {8, 69.13f}, {8, 69.13f}, {8, 69.13f}, {8, 69.13f}};
constexpr QuietRun kQuiet48000[] = {
    {1, 42.10f}, {1, 24.17f}, {1, 17.47f}, {1, 13.87f}, {1, 11.60f}, {1, 10.01f}, {1, 8.84f},  {1, 7.94f},
    {1, 7.22f},  {1, 6.62f},  {1, 6.12f},  {1, 5.70f},  {1, 5.33f},  {1, 5.00f},  {1, 4.71f},  {1, 4.45f},
    {1, 4.21f},  {1, 4.00f},  {1, 3.79f},  {1, 3.61f},  {1, 3.43f},  {1, 3.26f},  {1, 3.09f},  {1, 2.93f},
    {1, 2.78f},  {1, 2.63f},  {1, 2.47f},  {1, 2.32f},  {1, 2.17f},  {1, 2.02f},  {1, 1.86f},  {1, 1.71f},
    {1, 1.55f},  {1, 1.38f},  {1, 1.21f},  {1, 1.04f},  {1, 0.86f},  {1, 0.67f},  {1, 0.49f},  {1, 0.29f},
    {1, 0.09f},  {1, -0.11f}, {1, -0.32f}, {1, -0.54f}, {1, -0.75f}, {1, -0.97f}, {1, -1.20f}, {1, -1.43f},
    {2, -1.88f}, {2, -2.34f}, {2, -2.79f}, {2, -3.22f}, {2, -3.62f}, {2, -3.98f}, {2, -4.30f}, {2, -4.57f},
    {2, -4.77f}, {2, -4.91f}, {2, -4.98f}, {2, -4.97f}, {2, -4.90f}, {2, -4.76f}, {2, -4.55f}, {2, -4.29f},
    {2, -3.99f}, {2, -3.64f}, {2, -3.26f}, {2, -2.86f}, {2, -2.45f}, {2, -2.04f}, {2, -1.63f}, {2, -1.24f},
    {4, -0.51f}, {4, 0.12f},  {4, 0.64f},  {4, 1.06f},  {4, 1.39f},  {4, 1.66f},  {4, 1.88f},  {4, 2.08f},
    {4, 2.27f},  {4, 2.46f},  {4, 2.65f},  {4, 2.86f},  {4, 3.09f},  {4, 3.33f},  {4, 3.60f},  {4, 3.89f},
    {4, 4.20f},  {4, 4.54f},  {4, 4.91f},  {4, 5.31f},  {4, 5.73f},  {4, 6.18f},  {4, 6.67f},  {4, 7.19f},
    {8, 8.33f},  {8, 9.63f},  {8, 11.08f}, {8, 12.71f}, {8, 14.53f}, {8, 16.54f}, {8, 18.77f}, {8, 21.23f},
    {8, 23.94f}, {8, 26.90f}, {8, 30.14f}, {8, 33.67f}, {8, 37.51f}, {8, 41.67f}, {8, 46.17f}, {8, 51.04f},
    {8, 56.29f}, {4, 61.94f}, {8, 68.00f}, {8, 68.00f}, {8, 68.00f}, {8, 68.00f}, {8, 68.00f}, {8, 68.00f},
    {8, 68.00f}, {8, 68.00f}, {8, 68.00f}, {8, 68.00f}, {8, 68.00f}, {8, 68.00f}};
constexpr QuietRun kQuiet32000[] = {
    {1, 58.23f}, {1, 33.44f}, {1, 24.17f}, {1, 19.20f}, {1, 16.05f}, {1, 13.87f}, {1, 12.26f}, {1, 11.01f}, {1, 10.01f},
    {1, 9.20f},  {1, 8.52f},  {1, 7.94f},  {1, 7.44f},  {1, 7.00f},  {1, 6.62f},  {1, 6.28f},  {1, 5.97f},  {1, 5.70f},
    {1, 5.44f},  {1, 5.21f},  {1, 5.00f},  {1, 4.80f},  {1, 4.62f},  {1, 4.45f},  {1, 4.29f},  {1, 4.14f},  {1, 4.00f},
    {1, 3.86f},  {1, 3.73f},  {1, 3.61f},  {1, 3.49f},  {1, 3.37f},  {1, 3.26f},  {1, 3.15f},  {1, 3.04f},  {1, 2.93f},
    {1, 2.83f},  {1, 2.73f},  {1, 2.63f},  {1, 2.53f},  {1, 2.42f},  {1, 2.32f},  {1, 2.22f},  {1, 2.12f},  {1, 2.02f},
    {1, 1.92f},  {1, 1.81f},  {1, 1.71f},  {2, 1.49f},  {2, 1.27f},  {2, 1.04f},  {2, 0.80f},  {2, 0.55f},  {2, 0.29f},
    {2, 0.02f},  {2, -0.25f}, {2, -0.54f}, {2, -0.83f}, {2, -1.12f}, {2, -1.43f}, {2, -1.73f}, {2, -2.04f}, {2, -2.34f},
    {2, -2.64f}, {2, -2.93f}, {2, -3.22f}, {2, -3.49f}, {2, -3.74f}, {2, -3.98f}, {2, -4.20f}, {2, -4.40f}, {2, -4.57f},
    {4, -4.82f}, {4, -4.96f}, {4, -4.97f}, {4, -4.86f}, {4, -4.63f}, {4, -4.29f}, {4, -3.87f}, {4, -3.39f}, {4, -2.86f},
    {4, -2.31f}, {4, -1.77f}, {4, -1.24f}, {4, -0.74f}, {4, -0.29f}, {4, 0.12f},  {4, 0.48f},  {4, 0.79f},  {4, 1.06f},
    {4, 1.29f},  {4, 1.49f},  {4, 1.66f},  {4, 1.81f},  {4, 1.95f},  {4, 2.08f},  {8, 2.33f},  {8, 2.59f},  {8, 2.86f},
    {8, 3.17f},  {8, 3.51f},  {8, 3.89f},  {8, 4.31f},  {8, 4.79f},  {8, 5.31f},  {8, 5.88f},  {8, 6.50f},  {8, 7.19f},
    {8, 7.93f},  {8, 8.75f},  {8, 9.63f},  {8, 10.58f}, {8, 11.60f}, {8, 12.71f}, {8, 13.90f}, {8, 15.18f}, {8, 16.54f},
    {8, 18.01f}, {8, 19.57f}, {8, 21.23f}, {8, 23.01f}, {8, 24.90f}, {8, 26.90f}, {8, 29.03f}, {8, 31.28f}, {8, 33.67f},
    {8, 36.19f}, {8, 38.86f}, {8, 41.67f}, {8, 44.63f}, {8, 47.76f}, {8, 51.03f}};
constexpr std::span<const QuietRun> kThresholdsInQuiet[] = {kQuiet44100, kQuiet48000, kQuiet32000};

// In dB, the ratio at a tonality of 0, before least_snr is applied.
constexpr float kNoiseMaskingTone = 5.5f;
// Lines from kPredictedLines on have no history and share this value.
constexpr float kUnpredictabilityOfHighLines = 0.3f;
/// The lines at either end of the spectrum that are left out.
constexpr int kEdgeLines = 2;

}  // namespace

// Each upsampling shift halves the part of the spectrum that is kept: a shift of 1 leaves 256
// lines. Without upsampling it is 510, as the two topmost lines are left out.
SubbandMaskingModel::SubbandMaskingModel(const EncoderSetup& setup)
    : signal_lines_(std::min(kLines >> setup.upsample_shift, kLines - kEdgeLines)) {
    // A Hann window, taken half a sample off the grid, so that it is symmetric and no sample gets
    // a weight of zero.
    for (int i = 0; i < kBlockLength; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / kBlockLength));
    for (const QuietRun& run : kThresholdsInQuiet[setup.header.sampling_frequency])
        threshold_in_quiet_.insert(threshold_in_quiet_.end(), run.lines, run.threshold);

    std::vector<double> barks;
    int start = 0;
    for (const PartitionRow& row : kPartitions[setup.header.sampling_frequency]) {
        partitions_.push_back({start, row.lines, row.tone_masking_noise, row.least_snr});
        barks.push_back(hertz_to_bark((start + (row.lines - 1) / 2.0) * setup.header.sample_rate() / kBlockLength));
        start += row.lines;
    }
    // A second pass, because each partition needs the Bark values of all the others, higher ones
    // included.
    for (size_t p = 0; p < partitions_.size(); ++p) {
        std::vector<float>& spreading = partitions_[p].spreading;
        for (const double masker : barks)
            spreading.push_back(static_cast<float>(spreading_weight(1.05 * (barks[p] - masker))));
        // Turns spread energy into energy per line and undoes the gain of the spreading. With 4
        // lines and weights that add up to 2, norm is 1/8: if all partitions hold 80, the spread
        // sum of 160 becomes 20 per line, which is 80 / 4.
        partitions_[p].norm =
            1 / (static_cast<float>(partitions_[p].lines) * std::accumulate(spreading.begin(), spreading.end(), 0.0f));
    }
}

// Fills in the energy and unpredictability of all lines and moves the history on by one block, so
// it must run exactly once for each block.
void SubbandMaskingModel::measure(History& history, const float* block, LineLevels& energy,
                                  LineLevels& unpredictability) const {
    // The transform works in place and yields 513 complex values, one more than kLines, hence the
    // two extra floats.
    std::array<float, kBlockLength + 2> spectrum;
    for (int i = 0; i < kBlockLength; ++i) spectrum[i] = block[i] * window_[i];
    fft_forward_real(spectrum.data(), spectrum.data(), fft_);
    std::fill_n(spectrum.begin(), 2 * kEdgeLines, 0.0f);
    std::fill(spectrum.begin() + 2 * signal_lines_, spectrum.end(), 0.0f);
    // The floor of 1 also holds for cleared lines. It keeps the magnitudes that are divided by
    // below, and the energy sums in thresholds(), above zero.
    for (int k = 0; k < kLines; ++k)
        energy[k] = std::max(spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1], 1.0f);

    // Magnitude and phase are both expected to go on changing as they last did.
    unpredictability.fill(kUnpredictabilityOfHighLines);
    for (int k = 0; k < kPredictedLines; ++k) {
        // The two previous blocks, the newer one first.
        const auto [last, before] = history[k];
        const float re = spectrum[2 * k], im = spectrum[2 * k + 1], magnitude = std::sqrt(energy[k]);
        // Magnitudes of 100 and then 110 lead to an expected 120. After a sharp drop the value can
        // be negative, which is why its absolute value is used below.
        const float expected = 2 * last.magnitude - before.magnitude;
        // Cosine and sine of twice the last phase, by the double-angle formulas, which saves calls
        // to trigonometric functions.
        const float twice_cosine = last.cosine * last.cosine - last.sine * last.sine,
                    twice_sine = 2 * last.cosine * last.sine;
        // The expected phase is 2a - b, with a the last phase and b the one before, and cos(2a -
        // b) = cos 2a cos b + sin 2a sin b. The line below does the same for the sine.
        const float re_error = expected * (twice_cosine * before.cosine + twice_sine * before.sine) - re;
        const float im_error = expected * (twice_sine * before.cosine - twice_cosine * before.sine) - im;
        // The distance between expected and actual value, relative to the most it could be. With
        // both magnitudes at 120, a matching phase gives 0 and the opposite phase 240 / 240 = 1.
        // On a channel's first block the stored cosines and sines are zero, so a magnitude of 99
        // gives 99 / (99 + 1) = 0.99.
        unpredictability[k] = std::sqrt(re_error * re_error + im_error * im_error) / (magnitude + std::abs(expected));
        // A line raised to the floor stores a vector shorter than 1, or zero if it was cleared, so
        // it adds little or nothing to later predictions.
        history[k] = {Line{magnitude, re / magnitude, im / magnitude}, last};
    }
}

// Sums up each partition, spreads the sums over all partitions, and lowers the result by the ratio
// that the partition needs. The lines of a partition all get the same masking level.
SubbandMaskingModel::LineLevels SubbandMaskingModel::thresholds(const LineLevels& energy,
                                                                const LineLevels& unpredictability) const {
    struct Sums {
        float energy = 0;
        float noise = 0;  ///< the unpredictable share of the energy
    };
    std::array<Sums, 64> sums{};
    for (size_t p = 0; p < partitions_.size(); ++p) {
        for (int k = partitions_[p].start; k < partitions_[p].start + partitions_[p].lines; ++k) {
            sums[p].energy += energy[k];
            sums[p].noise += energy[k] * unpredictability[k];
        }
    }

    LineLevels threshold{};
    for (const Partition& partition : partitions_) {
        Sums spread;
        for (size_t masker = 0; masker < partitions_.size(); ++masker) {
            // Both sums are spread with the same weights, so that their quotient below is a mean
            // unpredictability, weighted by the energy that arrives here.
            spread.energy += sums[masker].energy * partition.spreading[masker];
            spread.noise += sums[masker].noise * partition.spreading[masker];
        }
        const float noisiness = spread.noise / spread.energy;
        const float tonality = std::clamp((4.3097f * noisiness - 4.274f) * noisiness + 1.1002f, 0.0f, 1.0f);
        // With tone_masking_noise at 24.5, a tonality of 0.5 gives 5.5 + 0.5 * 19 = 15 dB; a
        // least_snr of 20 would raise that to 20.
        const float snr =
            std::max(partition.least_snr, std::lerp(kNoiseMaskingTone, partition.tone_masking_noise, tonality));
        // A ratio of 20 dB puts the threshold at a hundredth of the spread energy per line.
        std::fill_n(&threshold[partition.start], partition.lines,
                    spread.energy * partition.norm * std::pow(10.0f, -snr / 10));
    }
    for (size_t k = 0; k < threshold_in_quiet_.size(); ++k)
        threshold[k] = std::max(threshold[k], threshold_in_quiet_[k]);
    std::fill(threshold.begin() + std::ssize(threshold_in_quiet_), threshold.end(), threshold_in_quiet_.back());
    return threshold;
}

// Returns plain power ratios, not dB; the encoder converts them. The channel picks the history, so
// channels may be mixed in any order, while the blocks of one channel may not.
SubbandLevels SubbandMaskingModel::signal_to_mask(int channel, const float* block) {
    LineLevels energy, unpredictability;
    measure(histories_[channel], block, energy, unpredictability);
    const LineLevels threshold = thresholds(energy, unpredictability);

    constexpr int kWidth = kLines / kSubbands;
    SubbandLevels ratios;
    for (int sb = 0; sb < kSubbands; ++sb) {
        // Each subband covers 512 / 32 = 16 lines. Their whole energy is set against the lowest
        // threshold among them, so the most sensitive line decides for the subband.
        const auto lines = std::span(energy).subspan(sb * kWidth, kWidth);
        ratios[sb] = std::accumulate(lines.begin(), lines.end(), 0.0f) /
                     std::ranges::min(std::span(threshold).subspan(sb * kWidth, kWidth));
    }
    return ratios;
}

}  // namespace kvx::mpa
