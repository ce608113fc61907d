// What the stream says about the high range of one channel in one frame.
#pragma once

#include <algorithm>
#include <bitset>

#include "media/audio/aac/sbr/frequency_tables.h"
#include "media/audio/aac/sbr/grid.h"
#include "primitives/audio/sbr/qmf.h"

namespace kvx::aac::sbr {

/// The quantised values of an envelope or a noise floor. A band's value stands at each of its QMF bands, so rows of
/// different resolutions can be compared place by place.
using Row = std::array<int16_t, kQmfBands>;

inline void set_band(Row& row, const Borders& bands, int band, int value) {
    std::fill(row.begin() + bands[band], row.begin() + bands[band + 1], static_cast<int16_t>(value));
}

/// bs_invf_mode of each noise band: from 0, which leaves a patch as tonal as its source, to 3, which whitens it.
using InverseFilteringModes = std::array<int, kMaxNoiseBands>;

struct SBRChannelFrame {
    Grid grid;
    bool coarse_steps = false;
    InverseFilteringModes bs_invf_mode{};
    std::array<Row, kMaxEnvelopes> envelopes{};
    std::array<Row, kMaxNoiseFloors> noise_floors{};
    std::bitset<kQmfBands> bs_add_harmonic;  ///< by band of the high resolution
};

}  // namespace kvx::aac::sbr
