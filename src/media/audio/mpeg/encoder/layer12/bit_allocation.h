// Shares out the bits of a layer I or II frame: the subband whose noise stands highest above its mask gets the next
// finer quantiser, as long as bits are left (ISO/IEC 11172-3, C.1.5.1.6 and C.1.5.2.7).
#pragma once

#include <span>

#include "media/audio/mpeg/encoder/layer12/subband_masking.h"

namespace kvx::mpa {

/// The base channels of a frame, or those of its extension.
struct ChannelGroup {
    const AllocationTable* table;
    std::span<SubbandChannel> channels;
    std::span<const SubbandLevels> smr;  ///< signal-to-mask ratios in dB, by channel
    int bound;                           ///< From here on the first channel's samples serve the second too.

    /// The channels that have an allocation and samples of their own.
    size_t coded_channels(int sb) const { return sb < bound ? channels.size() : 1; }
    int allocation_field_bits() const;
};

/// What a layer II frame would take to keep all noise below the mask in the first `subbands`, without its header.
int mpa_layer2_required_bits(const ChannelGroup& group, int subbands);

/// Sets the allocations, so that these, scfsi, the scalefactors and the samples take at most `bits`.
void allocate_bits(std::span<const ChannelGroup> groups, int layer, int subbands, int bits);

}  // namespace kvx::mpa
