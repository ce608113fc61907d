/*
 * Builds the tables that turn MDCT lines into masking thresholds, for one window length and
 * sampling frequency. The constructor divides the lines into partitions, gives each its Bark value
 * and hearing threshold, and then fills the spreading matrix and the band covers. From then on
 * `masking_thresholds` spreads the energies of a window over the partitions, and `band_threshold`
 * gathers the result for a scalefactor band.
 */
#include "media/audio/aac/encoder/partitions.h"

#include <algorithm>
#include <cmath>

#include "media/audio/aac/ics_info.h"
#include "media/audio/aac/scalefactor_bands.h"
#include "media/audio/psychoacoustics/bark_scale.h"

namespace kvx::aac {
namespace {

// By sampling frequency index.
constexpr std::array kLongPartitionCounts = {71, 72, 67, 69, 70, 66, 66, 63, 60, 57, 56, 52};
constexpr std::array kShortPartitionCounts = {36, 37, 39, 42, 42, 44, 46, 46, 47, 48, 47, 40};

/// Noise is taken to be masked 29 dB below the spread energy, whatever the tonality of the masker.
constexpr double kMaskingOffset = 0.0012589;

/// The threshold of hearing for one line of a long window, in dB above one quantiser step, from a frequency upwards.
struct HearingStep {
    double hertz;
    double decibels;
};
constexpr HearingStep kHearingSteps[] = {{0, 37.28},     {90, 32.28},    {220, 29.28},   {350, 24.28},  {9000, 27.28},
                                         {12000, 32.28}, {14500, 39.28}, {17000, 52.28}, {21000, 57.78}};

double quiet_energy_per_long_line(double hertz) {
    // The step that applies is the last one at or below `hertz`, and the entry for 0 Hz ensures
    // that there is one. 100 Hz takes the step from 90 Hz, whose 32.28 dB are an energy of about
    // 1690.
    const auto above = std::ranges::upper_bound(kHearingSteps, hertz, {}, &HearingStep::hertz);
    return std::pow(10.0, std::prev(above)->decibels / 10);
}

}  // namespace

Partitions Partitions::for_long_windows(int index) {
    return {kSamplingFrequencies[index], scalefactor_bands(index).swb_offset_long, kLongPartitionCounts[index]};
}

Partitions Partitions::for_short_windows(int index) {
    return {kSamplingFrequencies[index], scalefactor_bands(index).swb_offset_short, kShortPartitionCounts[index]};
}

Partitions::Partitions(int sampling_frequency, std::span<const uint16_t> swb_offset, int count) {
    const int lines = swb_offset.back();
    const double hertz_per_line = sampling_frequency / (2.0 * lines);
    divide(lines, count, hertz_per_line);

    // `count()` is the size of `bark_`, so it is right only after this loop, and `build_spreading`
    // has to wait for it.
    for (int p = 0; p < count; ++p) {
        const double hertz = (centre(p) + 0.5) * hertz_per_line;
        bark_.push_back(hertz_to_bark(hertz));
        // The energy that noise puts into a line grows with the length of the transform.
        quiet_[p] = static_cast<float>(quiet_energy_per_long_line(hertz) * width(p) * lines / kFrameLength);
    }
    build_spreading();
    for (size_t sfb = 0; sfb + 1 < swb_offset.size(); ++sfb)
        covers_.push_back(cover(swb_offset[sfb], swb_offset[sfb + 1]));
}

// Each partition takes an equal share of the Bark range that is left, to the nearest line.
void Partitions::divide(int lines, int count, double hertz_per_line) {
    const auto bark = [hertz_per_line](double line) { return hertz_to_bark(line * hertz_per_line); };
    edges_ = {0};
    for (int left = count; left > 1; --left) {
        const int start = edges_.back();
        const double goal = bark(start) + (bark(lines) - bark(start)) / left;
        // A partition has at least one line and leaves one for each partition still to come. With
        // 128 lines and 42 partitions, the first ends at 87 at the latest, which leaves 41 lines
        // for the other 41.
        int end = start + 1;
        while (end < lines - (left - 1) && bark(end + 0.5) < goal) ++end;
        edges_.push_back(end);
    }
    edges_.push_back(lines);
}

void Partitions::build_spreading() {
    spreading_.assign(bark_.size(), PerPartition{});
    for (int masked = 0; masked < count(); ++masked) {
        std::array<double, kMaxPartitions> weights{};
        // Dividing by the total makes the weights on a masked partition sum to 1: if each
        // partition holds an energy of 1000, each threshold is 1.2589.
        double total = 0;
        for (int masker = 0; masker < count(); ++masker) {
            weights[masker] = transform_spreading_weight(bark_[masker], bark_[masked]);
            total += weights[masker];
        }
        for (int masker = 0; masker < count(); ++masker)
            spreading_[masker][masked] = static_cast<float>(kMaskingOffset * weights[masker] / total);
    }
}

Partitions::BandCover Partitions::cover(int start, int end) const {
    const auto partition_of = [this](int line) {
        return static_cast<int>(std::ranges::upper_bound(edges_, line) - edges_.begin()) - 1;
    };
    // With partition edges 8, 12, 18 and 24, a band from 10 to 20 covers 2/4 of the first
    // partition, all of the second and 2/6 of the third.
    const auto share = [&](int p) {
        return static_cast<float>(std::min(end, edges_[p + 1]) - std::max(start, edges_[p])) /
               static_cast<float>(width(p));
    };
    const int first = partition_of(start);
    const int last = partition_of(end - 1);
    // A band inside a single partition gives the last one weight 0, or `band_threshold` would
    // count it twice.
    return {first, last, share(first), last == first ? 0 : share(last)};
}

double Partitions::bark_at(int line) const {
    // Lines outside the outermost centres are extrapolated from the nearest two, so there must be
    // at least two partitions.
    int p = 0;
    while (p + 2 < count() && centre(p + 1) < line) ++p;
    return bark_[p] + (bark_[p + 1] - bark_[p]) * (line - centre(p)) / (centre(p + 1) - centre(p));
}

PerPartition Partitions::masking_thresholds(const float* lines) const {
    PerPartition thresholds{};
    for (int masker = 0; masker < count(); ++masker) {
        const float energy = energy_of({lines + edges_[masker], lines + edges_[masker + 1]});
        // Each row is zero past `count()`, so running to the fixed length leaves the unused
        // thresholds at zero.
        for (int masked = 0; masked < kMaxPartitions; ++masked)
            thresholds[masked] += energy * spreading_[masker][masked];
    }
    return thresholds;
}

float Partitions::band_threshold(const PerPartition& thresholds, int sfb) const {
    const BandCover& band = covers_[sfb];
    float sum = band.first_weight * thresholds[band.first] + band.last_weight * thresholds[band.last];
    for (int p = band.first + 1; p < band.last; ++p) sum += thresholds[p];
    return sum;
}

}  // namespace kvx::aac
