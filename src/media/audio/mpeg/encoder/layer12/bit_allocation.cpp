#include "media/audio/mpeg/encoder/layer12/bit_allocation.h"

#include <algorithm>
#include <queue>

namespace kvx::mpa {
namespace {

/// In dB (Table C.5).
float snr_of(Quantizer quantizer) {
    constexpr float kBySampleBits[] = {0,      0,      7.00f,  16.00f, 25.28f, 31.59f, 37.75f, 43.84f, 49.89f,
                                       55.93f, 61.96f, 67.98f, 74.01f, 80.03f, 86.05f, 92.01f, 98.01f};
    return quantizer.steps == 5 ? 11.00f : quantizer.steps == 9 ? 20.84f : kBySampleBits[quantizer.sample_bits()];
}

/// One subband of a channel or, under intensity stereo, of both.
class Claimant {
public:
    // Below the bound the span holds one channel, and both ratios compared are the same. From the
    // bound on it holds the whole group, `channel` must be 0, and the more demanding ratio counts.
    Claimant(const ChannelGroup& group, size_t channel, int sb, int layer)
        : table_(group.table),
          sb_(sb),
          layer_(layer),
          channels_(sb < group.bound ? group.channels.subspan(channel, 1) : group.channels),
          smr_(std::max(group.smr[channel][sb], group.smr[channel + channels_.size() - 1][sb])) {}

    int max_allocation() const { return (1 << table_->nbal(sb_)) - (layer_ == 1 ? 2 : 1); }
    float mask_to_noise(int allocation) const {
        // A subband left out loses its share of the signal, and with it the cancellation of the aliases that its
        // neighbours leave in it (ISO/IEC 11172-3, C.1.3): that doubles the error of a tone near a band edge.
        constexpr float kLeftOutPenalty = 6;
        // With a signal-to-mask ratio of 10 dB, leaving the subband out counts as -16 and not -10,
        // so it is served earlier.
        if (allocation == 0 && smr_ > 0) return -smr_ - kLeftOutPenalty;
        return snr_of(table_->quantizer(sb_, allocation)) - smr_;
    }

    int bits(int allocation) const {
        if (allocation == 0) return 0;
        const Quantizer quantizer = table_->quantizer(sb_, allocation);
        if (layer_ == 1) return 6 + kPartSlots * quantizer.sample_bits();
        int count = kPartSlots * quantizer.granule_bits();
        // Under intensity stereo the samples are paid for once, but the scalefactors for each
        // channel. A channel that sends two of them adds 2 + 12 = 14 bits.
        for (const SubbandChannel& channel : channels_) {
            count += 2;
            for (int part = 0; part < kMaxParts; ++part) count += 6 * sends_scalefactor(channel.scfsi[sb_], part);
        }
        return count;
    }

    int allocation() const { return channels_.front().allocation[sb_]; }
    // Writes through the span into the caller's group. Both channels of a pair get the same value,
    // which is why allocation() may read just the first.
    void set_allocation(int allocation) const {
        for (SubbandChannel& channel : channels_) channel.allocation[sb_] = static_cast<uint8_t>(allocation);
    }

private:
    const AllocationTable* table_;
    int sb_;
    int layer_;
    // Must stay declared before `smr_`, whose initializer asks for its size.
    std::span<SubbandChannel> channels_;
    float smr_;
};

std::vector<Claimant> claimants_of(std::span<const ChannelGroup> groups, int layer, int subbands) {
    std::vector<Claimant> claimants;
    claimants.reserve(kMaxFullChannels * kSubbands);
    for (const ChannelGroup& group : groups)
        for (size_t channel = 0; channel < group.channels.size(); ++channel)
            for (int sb = 0; sb < subbands && channel < group.coded_channels(sb); ++sb)
                claimants.emplace_back(group, channel, sb, layer);
    return claimants;
}

}  // namespace

// Every subband up to the limit has its field, even one that gets no bits.
int ChannelGroup::allocation_field_bits() const {
    int bits = 0;
    for (int sb = 0; sb < table->sblimit; ++sb) bits += table->nbal(sb) * static_cast<int>(coded_channels(sb));
    return bits;
}

// Writes no allocation into the channels, so it can be asked before allocate_bits().
int mpa_layer2_required_bits(const ChannelGroup& group, int subbands) {
    int bits = group.allocation_field_bits();
    for (const Claimant& claimant : claimants_of({&group, 1}, 2, subbands)) {
        int allocation = 0;
        while (allocation < claimant.max_allocation() - 1 && claimant.mask_to_noise(allocation) < 0) ++allocation;
        bits += claimant.bits(allocation);
    }
    return bits;
}

void allocate_bits(std::span<const ChannelGroup> groups, int layer, int subbands, int bits) {
    for (const ChannelGroup& group : groups) {
        bits -= group.allocation_field_bits();
        // Cleared first, because the claimants read their current allocation from here.
        for (SubbandChannel& channel : group.channels) channel.allocation = {};
    }
    const std::vector<Claimant> claimants = claimants_of(groups, layer, subbands);
    using Claim = std::pair<float, size_t>;  // the mask-to-noise ratio, and whose it is
    // `std::greater` puts the lowest ratio, the greatest need, on top.
    std::priority_queue<Claim, std::vector<Claim>, std::greater<>> claims;
    for (size_t i = 0; i < claimants.size(); ++i) claims.emplace(claimants[i].mask_to_noise(0), i);

    while (!claims.empty()) {
        const size_t neediest = claims.top().second;
        claims.pop();
        const Claimant& claimant = claimants[neediest];
        // The first step also pays for the scalefactors; later ones pay for finer samples alone.
        const int finer = claimant.allocation() + 1, cost = claimant.bits(finer) - claimant.bits(finer - 1);
        // A claimant that can't pay is dropped for good, since the bits never grow again, while
        // cheaper ones may still be served.
        if (cost > bits) continue;
        bits -= cost;
        claimant.set_allocation(finer);
        // Returns to the queue with its improved ratio, unless it has reached the finest
        // quantizer.
        if (finer < claimant.max_allocation()) claims.emplace(claimant.mask_to_noise(finer), neediest);
    }
}

}  // namespace kvx::mpa
