// What follows from the bit rate: the bandwidth, the least precision of each band, and each element's share of the
// bits.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "media/audio/aac/encoder/partitions.h"
#include "media/audio/aac/headers/syntax_elements.h"

namespace kvx::aac {

/// How much of one window is coded.
struct Bandwidth {
    int lines = 0;  ///< the lines from here up are cleared
    int bands = 0;  ///< max_sfb
};

/// The constants of one window length.
struct WindowSetup {
    Partitions partitions;
    std::span<const uint16_t> swb_offset;
    Bandwidth bandwidth{};
    std::vector<float> min_snr{};  ///< per coded band
};

/// What is left of `bitrate` for the elements of a block.
int budgeted_bitrate(int bitrate, int sampling_frequency, int channels);

struct BitrateSetup {
    /// `bitrate` must be positive, and `elements` must hold something other than LFE elements.
    /// With SBR, the bandwidth is its crossover.
    BitrateSetup(int sampling_frequency_index, int bitrate, std::span<const ElementId> elements,
                 std::optional<int> crossover_hertz);

    WindowSetup long_windows;
    WindowSetup short_windows;
    Bandwidth lfe_bandwidth;
    float energy_factor;            ///< the rise in energy that counts as an attack; lower rates switch less readily
    std::vector<int> average_bits;  ///< per element and frame
};

}  // namespace kvx::aac
