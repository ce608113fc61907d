// The psychoacoustic model of layer III: the noise that each scalefactor band can hide, from the MDCT spectrum itself.
#pragma once

#include <vector>

#include "media/audio/mpeg/encoder/layer3/granule.h"

namespace kvx::mpa {

/// The lines of one window in runs of about a third of a Bark.
class Partitions {
public:
    static constexpr int kMaxCount = 80;
    using Levels = std::array<float, kMaxCount>;

    Partitions(int lines, int sample_rate);

    const Levels& thresholds_in_quiet() const { return quiet_; }
    Levels masking_thresholds(std::span<const float> lines) const;
    /// What a band can hide if its noise is flat.
    float band_threshold(const Levels& thresholds, int first_line, int width) const;

private:
    int width(int partition) const { return edges_[partition + 1] - edges_[partition]; }

    std::vector<int> edges_;
    std::vector<uint8_t> partition_of_line_;
    std::vector<Levels> spreading_;  ///< by masker: the share of its energy that each partition can hide
    Levels quiet_{};
};

/// Of one channel.
class MaskingModel {
public:
    explicit MaskingModel(int sample_rate);

    /// Fills the masking of a granule that has its spectrum.
    void analyze(Granule& granule);

private:
    void find_long_thresholds(Granule& granule);
    void find_short_thresholds(Granule& granule);

    Partitions long_;
    Partitions short_;
    // The thresholds of the last long block and short window, before any limit.
    Partitions::Levels last_long_;
    Partitions::Levels last_short_;
    int last_block_type_ = kNormalBlock;
};

}  // namespace kvx::mpa
