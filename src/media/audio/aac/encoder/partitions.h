// The division of a spectrum into partitions of about a third of a Bark, on which masking is computed, and the way
// from partition energies to the thresholds of scalefactor bands.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kvx::aac {

inline constexpr int kMaxPartitions = 72;

using PerPartition = std::array<float, kMaxPartitions>;

/// The partitions of one window length at one sampling frequency.
class Partitions {
public:
    static Partitions for_long_windows(int sampling_frequency_index);
    static Partitions for_short_windows(int sampling_frequency_index);

    int count() const { return static_cast<int>(bark_.size()); }

    /// The threshold of hearing, as an energy.
    const PerPartition& threshold_in_quiet() const { return quiet_; }

    /// The Bark value of a line, interpolated between the centres of the partitions.
    double bark_at(int line) const;

    /// The noise energy that the lines of one window mask in each partition.
    PerPartition masking_thresholds(const float* lines) const;

    /// The part of `thresholds` that falls into a scalefactor band.
    float band_threshold(const PerPartition& thresholds, int sfb) const;

private:
    /// The partitions that a scalefactor band touches, and how much of the outer two it covers.
    struct BandCover {
        int first;
        int last;
        float first_weight;
        float last_weight;
    };

    Partitions(int sampling_frequency, std::span<const uint16_t> swb_offset, int count);

    void divide(int lines, int count, double hertz_per_line);
    void build_spreading();
    BandCover cover(int start, int end) const;

    int width(int partition) const { return edges_[partition + 1] - edges_[partition]; }
    double centre(int partition) const { return (edges_[partition] + edges_[partition + 1] - 1) / 2.0; }

    std::vector<int> edges_;
    std::vector<double> bark_;
    PerPartition quiet_{};
    std::vector<PerPartition> spreading_;  ///< per masker: the threshold that a unit of its energy gives each partition
    std::vector<BandCover> covers_;
};

}  // namespace kvx::aac
