/*
 * Reads allocations, scalefactors and samples in bitstream order into SubbandChannel records.
 * SubbandReader keeps a list of the subbands that have samples of their own; read_allocation()
 * builds it, and the sample loops walk it in the same order. Shared subbands are registered before
 * that and filled in at the end. Samples remain fractions until apply_scalefactors(), which must
 * come after all copying.
 */
#include "media/audio/mpeg/subband_reader.h"

#include "media/audio/mpeg/frame_crc.h"

namespace kvx::mpa {
namespace {

/// Layer I forbids it. Its samples are stepped over.
constexpr int kForbiddenAllocation = 15;

// Takes a codeword apart as three digits to the base Steps, the first sample lowest: with 3 steps,
// 14 gives 2, 1, 1.
template <uint32_t Steps>
std::array<uint32_t, 3> degroup(uint32_t code) {
    return {code % Steps, code / Steps % Steps, code / (Steps * Steps)};
}

std::array<uint32_t, 3> read_three_codes(BitReader& bits, Quantizer quantizer) {
    switch (quantizer.steps) {
        case 3: return degroup<3>(bits.read(5));
        case 5: return degroup<5>(bits.read(7));
        case 9: return degroup<9>(bits.read(10));
        default: break;
    }
    const int count = quantizer.sample_bits();
    // The braces guarantee evaluation from left to right, so the codes keep their bitstream order.
    return {bits.read(count), bits.read(count), bits.read(count)};
}

}  // namespace

SubbandReader::SubbandReader(BitReader& bits, const AllocationTable& table, std::span<SubbandChannel> channels)
    : bits_(bits), table_(table), channels_(channels) {
    for (SubbandChannel& channel : channels_) channel = {};
}

void SubbandReader::read_allocation() {
    for (int sb = 0; sb < table_.sblimit; ++sb) {
        for (size_t ch = 0; ch < channels_.size(); ++ch) {
            const SubbandChannel* source = sources_[ch][sb];
            uint8_t& allocation = channels_[ch].allocation[sb];
            // A source precedes its channel, so its allocation is known by now. A shared subband
            // takes no bits here, yet a copied allocation other than 0 still brings it scfsi and
            // scalefactors of its own.
            allocation = source ? source->allocation[sb] : static_cast<uint8_t>(bits_.read(table_.nbal(sb)));
            if (source || allocation == 0) continue;
            const Quantizer quantizer = table_.quantizer(sb, allocation);
            // The count only grows, so read_allocation() may run just once for each reader.
            coded_[coded_count_++] = {&channels_[ch].samples[sb], quantizer, 1 / static_cast<float>(quantizer.steps)};
        }
    }
}

void SubbandReader::read_scfsi() {
    for (int sb = 0; sb < table_.sblimit; ++sb)
        for (SubbandChannel& channel : channels_)
            if (channel.allocation[sb]) channel.scfsi[sb] = static_cast<uint8_t>(bits_.read(2));
}

void SubbandReader::read_scalefactors(int parts) {
    for (int sb = 0; sb < table_.sblimit; ++sb) {
        for (SubbandChannel& channel : channels_) {
            if (channel.allocation[sb] == 0) continue;
            uint8_t index = 0;
            for (int part = 0; part < parts; ++part) {
                // With scfsi 1, parts 0 and 2 are read and part 1 repeats part 0; with 2, one
                // index serves all three parts.
                if (sends_scalefactor(channel.scfsi[sb], part)) index = static_cast<uint8_t>(bits_.read(6));
                channel.scalefactor[part][sb] = index;
            }
        }
    }
}

void SubbandReader::read_slot(int slot) {
    for (const Coded& band : coded()) {
        const float fraction = band.fraction(bits_.read(band.quantizer.sample_bits()));
        if (bits_.overrun()) return;
        band.samples[slot * kSubbands] = fraction;
    }
}

void SubbandReader::read_granule(int granule) {
    BitReader bits = bits_;
    for (const Coded& band : coded()) {
        const std::array<uint32_t, 3> codes = read_three_codes(bits, band.quantizer);
        if (bits.overrun()) break;
        for (int i = 0; i < 3; ++i) band.samples[(3 * granule + i) * kSubbands] = band.fraction(codes[i]);
    }
    // Also reached after an overrun, so that the caller's reader, to which bits_ refers, shows it.
    bits_ = bits;
}

// Goes through the channels in ascending order, so a source that is itself shared has been filled
// before it is copied.
void SubbandReader::copy_shared_samples() {
    for (size_t ch = 0; ch < channels_.size(); ++ch)
        for (int sb = 0; sb < table_.sblimit; ++sb)
            if (const SubbandChannel* source = sources_[ch][sb])
                for (int i = sb; i < kMaxFrameSamples; i += kSubbands) channels_[ch].samples[i] = source->samples[i];
}

// Multiplies in place, so it may run only once for a channel. A fraction of 0.5 under index 3,
// worth 1, becomes 16384.
void apply_scalefactors(SubbandChannel& channel, int parts) {
    scale_by_part(channel, parts, [](float scalefactor) { return 32768 * scalefactor; });
}

bool read_base_channels(const FrameHeader& header, ByteSpan frame, const AllocationTable& table, BitReader& bits,
                        std::span<SubbandChannel> base) {
    SubbandReader reader(bits, table, base);
    // Outside joint stereo the bound equals sblimit and the loop does nothing, so mono never
    // touches channel 1.
    for (int sb = stereo_bound(header, table); sb < table.sblimit; ++sb) reader.share(1, sb, base[0]);

    const size_t start = bits.position();
    reader.read_allocation();
    if (header.layer == 1) {
        reader.read_scalefactors(1);
        for (int slot = 0; slot < kPartSlots; ++slot) reader.read_slot(slot);
        // The samples had to be read, 16 bits each, to keep the position right. The silent index
        // makes them 0 once scalefactors are applied.
        for (SubbandChannel& channel : base)
            for (int sb = 0; sb < kSubbands; ++sb)
                if (channel.allocation[sb] == kForbiddenAllocation) channel.scalefactor[0][sb] = kSilentScalefactor;
    } else {
        reader.read_scfsi();
        // The length covers allocation and scfsi alone, so it has to be taken before the
        // scalefactors are read.
        if (!frame_crc_holds(header, frame, bits.position() - start)) return false;
        reader.read_scalefactors(kMaxParts);
        for (int granule = 0; granule < kPartSlots; ++granule) reader.read_granule(granule);
    }
    reader.copy_shared_samples();
    return true;
}

}  // namespace kvx::mpa
