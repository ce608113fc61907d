/*
 * Turns the MDCT spectrum of a granule into the noise that each scalefactor band may hide. The
 * partitions fix once how lines group along the Bark scale and how energy spreads among the
 * groups; thresholds are found per partition, limited against the block before, and then converted
 * to bands. That history lives in the model, so a channel's granules must come in time order, with
 * spectrum, range, block type and attack window already set.
 */
#include "media/audio/mpeg/encoder/layer3/masking_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "media/audio/psychoacoustics/bark_scale.h"

namespace kvx::mpa {
namespace {

using Levels = Partitions::Levels;

constexpr double kPartitionBarks = 1.0 / 3;
constexpr double kMaskBelowSignal = 0.0012589252;  // 29 dB

/// The energy of a line that is just audible; it rises steeply with the fourth power of the frequency.
float threshold_in_quiet(double hertz) {
    // At 10 kHz the rise is 0.001 * 10^4 = 10 dB, which gives 1e-10; from about 14.1 kHz the cap
    // holds the level at 1e-7.
    constexpr double kMostSensitive = 1e-11, kMaxRiseDb = 40;
    return static_cast<float>(kMostSensitive *
                              std::pow(10, std::min(0.001 * std::pow(hertz / 1000, 4), kMaxRiseDb) / 10));
}

/// Against pre-echo, a threshold may only double from one block to the next; and it lingers after a loud one.
Levels limited_by(const Levels& last, Levels thresholds) {
    // `last` is itself unlimited: after 1e-6, a jump to 1e-4 is held at 2e-6, but the next block
    // may reach 2e-4.
    for (size_t p = 0; p < thresholds.size(); ++p)
        thresholds[p] = std::clamp(thresholds[p], 0.01f * last[p], 2 * last[p]);
    return thresholds;
}

}  // namespace

Partitions::Partitions(int lines, int sample_rate) : edges_{0} {
    const auto hertz = [&](double line) { return 0.5 * sample_rate * line / lines; };
    std::vector<double> barks;
    for (int end = 1; end <= lines; ++end) {
        const int start = edges_.back();
        partition_of_line_.push_back(static_cast<uint8_t>(barks.size()));
        // The last line closes its partition however narrow it is, so the edges end exactly at
        // `lines`.
        if (end < lines && hertz_to_bark(hertz(end)) - hertz_to_bark(hertz(start)) < kPartitionBarks) continue;
        const double middle = hertz((start + end) / 2.0);
        quiet_[barks.size()] = static_cast<float>(end - start) * threshold_in_quiet(middle);
        barks.push_back(hertz_to_bark(middle));
        edges_.push_back(end);
    }

    spreading_.resize(barks.size());
    for (size_t masked = 0; masked < barks.size(); ++masked) {
        double sum = 0;
        // Dividing by this sum makes the shares of one masked partition add up to
        // kMaskBelowSignal, however many maskers surround it.
        for (const double masker : barks) sum += transform_spreading_weight(masker, barks[masked]);
        for (size_t masker = 0; masker < barks.size(); ++masker)
            spreading_[masker][masked] =
                static_cast<float>(kMaskBelowSignal * transform_spreading_weight(barks[masker], barks[masked]) / sum);
    }
}

Levels Partitions::masking_thresholds(std::span<const float> lines) const {
    Levels thresholds{};
    for (int masker = 0; masker < std::ssize(spreading_); ++masker) {
        const float energy = energy_of(lines.subspan(edges_[masker], width(masker)));
        for (int p = 0; p < kMaxCount; ++p) thresholds[p] += energy * spreading_[masker][p];
    }
    for (int p = 0; p < kMaxCount; ++p) thresholds[p] = std::max(thresholds[p], quiet_[p]);
    return thresholds;
}

float Partitions::band_threshold(const Levels& thresholds, int first_line, int band_width) const {
    // The strictest partition decides: with 4e-8 over 2 lines and 4e-8 over 4 lines, a band of
    // those 6 lines gets 6 * 1e-8, not 8e-8.
    float per_line = std::numeric_limits<float>::max();
    for (int p = partition_of_line_[first_line]; p <= partition_of_line_[first_line + band_width - 1]; ++p)
        per_line = std::min(per_line, thresholds[p] / static_cast<float>(width(p)));
    return per_line * static_cast<float>(band_width);
}

MaskingModel::MaskingModel(int sample_rate)
    : long_(kGranuleLines, sample_rate),
      short_(kGranuleLines / kShortWindows, sample_rate),
      last_long_(long_.thresholds_in_quiet()),
      last_short_(short_.thresholds_in_quiet()) {}

void MaskingModel::find_long_thresholds(Granule& granule) {
    const Levels thresholds = long_.masking_thresholds(granule.spectrum);
    // Before a stop block came short ones, so last_long_ is too old to limit it.
    const Levels limited = granule.block_type == kStopBlock ? thresholds : limited_by(last_long_, thresholds);
    last_long_ = thresholds;
    const std::span<const Band> bands = granule.range->bands;
    for (size_t b = 0; b < bands.size(); ++b)
        granule.masking[b].threshold = long_.band_threshold(limited, bands[b].start, bands[b].width);
}

void MaskingModel::find_short_thresholds(Granule& granule) {
    constexpr float kLargestAttackThreshold = 1e-9f;
    const std::span<const Band> bands = granule.range->bands;
    for (int window = 0; window < kShortWindows; ++window) {
        std::array<float, kGranuleLines / kShortWindows> lines{};
        // The bands of the three windows alternate, hence the stride; lines above the coded range
        // stay zero.
        for (size_t b = window; b < bands.size(); b += kShortWindows)
            std::ranges::copy(lines_of(granule.spectrum, bands[b]),
                              &lines[bands[b].interleaved_line(0) / kShortWindows]);
        const Levels thresholds = short_.masking_thresholds(lines);
        // After a start block, last_short_ dates from an earlier run of short blocks, so the first
        // window goes unlimited.
        const Levels limited =
            window == 0 && last_block_type_ == kStartBlock ? thresholds : limited_by(last_short_, thresholds);
        last_short_ = thresholds;
        for (size_t b = window; b < bands.size(); b += kShortWindows) {
            const float threshold =
                short_.band_threshold(limited, bands[b].interleaved_line(0) / kShortWindows, bands[b].width);
            // Noise in the attack's window would be spread ahead of the attack, so its threshold
            // drops to a hundredth and to 1e-9 at most.
            granule.masking[b].threshold =
                window == granule.attack_window ? std::min(0.01f * threshold, kLargestAttackThreshold) : threshold;
        }
    }
}

void MaskingModel::analyze(Granule& granule) {
    const CodedRange& range = *granule.range;
    for (size_t b = 0; b < range.bands.size(); ++b)
        granule.masking[b] = {.energy = energy_of(lines_of(granule.spectrum, range.bands[b])),
                              .min_snr = range.min_snr[b],
                              .lines = range.bands[b].width};
    if (granule.is_short())
        find_short_thresholds(granule);
    else
        find_long_thresholds(granule);
    // The entropy needs the thresholds, so it comes after both branches.
    for (MaskedBand& band : granule.bands()) band.measure_entropy();
    last_block_type_ = granule.block_type;
}

}  // namespace kvx::mpa
