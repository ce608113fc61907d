// A coupling channel is added, with a gain for each band, to other channels of its block (ISO/IEC 14496-3, 4.6.8.3).
#pragma once

#include <vector>

#include "media/audio/aac/decoder/channel.h"

namespace kvx::aac {

/// Where in the decoding of its targets a coupling channel is added.
enum class CouplingPoint { kBeforeTns, kAfterTns, kAfterFilterBank };

struct CouplingTargets {
    struct Target {
        ElementId id;
        int tag;
        int channel;  ///< within the element
        size_t gain_list;
    };

    CouplingPoint point = CouplingPoint::kBeforeTns;
    std::vector<Target> targets;
    std::vector<PerBand<float>> gain_lists;
};

/// Reads a coupling_channel_element() behind its tag.
bool aac_parse_coupling_channel_element(BitReader& bits, const CoreFormat& format, IndividualChannelStream& stream,
                                        CouplingTargets& coupling);

/// Adds `source` to `target`: its samples after the filter bank, else its spectrum.
void aac_apply_coupling(const Channel& source, CouplingPoint point, const PerBand<float>& gains, Channel& target);

}  // namespace kvx::aac
