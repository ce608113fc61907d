#include "media/audio/mpeg/encoder/layer12/subband_writer.h"

#include <algorithm>
#include <cmath>

#include "media/audio/crc16.h"
#include "media/audio/mpeg/encoder/framing/frame_writing.h"
#include "media/audio/mpeg/encoder/layer12/scalefactors.h"

namespace kvx::mpa {
namespace {

// The allocation tells the decoder which quantiser codes the LFE samples, so this and the next
// constant must change together.
constexpr int kLfeAllocation = 4;
constexpr Quantizer kLfeQuantizer = {31};

void write_allocation(BitWriter& bits, const ChannelGroup& group) {
    // Runs to the table's sblimit, even where the encoder gives no bits, since a decoder expects
    // every field.
    for (int sb = 0; sb < group.table->sblimit; ++sb)
        for (const SubbandChannel& channel : group.channels.first(group.coded_channels(sb)))
            bits.write(channel.allocation[sb], group.table->nbal(sb));
}

void write_scfsi(BitWriter& bits, const ChannelGroup& group) {
    // Covers all channels, also above the bound. There the second channel's allocation is not sent
    // but still decides here, so it has to equal the first's.
    for (int sb = 0; sb < group.table->sblimit; ++sb)
        for (const SubbandChannel& channel : group.channels)
            if (channel.allocation[sb]) bits.write(channel.scfsi[sb], 2);
}

void write_scalefactors(BitWriter& bits, const ChannelGroup& group, int parts) {
    for (int sb = 0; sb < group.table->sblimit; ++sb)
        for (const SubbandChannel& channel : group.channels)
            for (int part = 0; part < parts && channel.allocation[sb]; ++part)
                if (sends_scalefactor(channel.scfsi[sb], part)) bits.write(channel.scalefactor[part][sb], 6);
}

/// One time slot of layer I, or three of layer II.
template <int Slots>
void write_samples(BitWriter& bits, const ChannelGroup& group, int first_slot) {
    for (int sb = 0; sb < group.table->sblimit; ++sb) {
        for (const SubbandChannel& channel : group.channels.first(group.coded_channels(sb))) {
            if (channel.allocation[sb] == 0) continue;
            const Quantizer quantizer = group.table->quantizer(sb, channel.allocation[sb]);
            const auto code = [&](int slot) {
                return quantizer.code(channel.samples[(first_slot + slot) * kSubbands + sb]);
            };
            if (Slots == 3 && quantizer.grouped()) {
                bits.write(code(0) + quantizer.steps * (code(1) + quantizer.steps * code(2)), quantizer.granule_bits());
            } else {
                for (int slot = 0; slot < Slots; ++slot) bits.write(code(slot), quantizer.sample_bits());
            }
        }
    }
}

}  // namespace

void write_base_frame(BitWriter& bits, const FrameHeader& header, const ChannelGroup& base) {
    mpa_write_header(bits, header);
    write_allocation(bits, base);
    if (header.layer == 1) {
        // The CRC covers header and allocation, and in layer II scfsi too, so each branch seals at
        // a different point.
        seal_protected_bits(bits);
        write_scalefactors(bits, base, 1);
        for (int slot = 0; slot < kPartSlots; ++slot) write_samples<1>(bits, base, slot);
    } else {
        write_scfsi(bits, base);
        seal_protected_bits(bits);
        write_scalefactors(bits, base, kMaxParts);
        for (int granule = 0; granule < kPartSlots; ++granule) write_samples<3>(bits, base, 3 * granule);
    }
}

void write_mc_extension(BitWriter& bits, McHeader header, const ChannelGroup& extension, const LfeSamples& lfe) {
    Crc16 crc;
    header.transfer([&](int value, int count) {
        bits.write(value, count);
        crc.update_value(value, count);
    });
    // The CRC stands amid the bits it covers: zeros hold its place until scfsi is written, and the
    // sum skips them.
    const size_t crc_position = bits.position(), status_position = crc_position + 16;
    bits.write(0, 16);
    bits.write(0b100, 3);  // tc_sbgr_select, dyn_cross_on, mc_prediction_on
    bits.write(0, header.tc_allocation_bits());
    if (header.lfe) bits.write(kLfeAllocation, 4);
    write_allocation(bits, extension);
    write_scfsi(bits, extension);
    crc.update_bits(bits.bytes(), status_position, bits.position() - status_position);
    bits.overwrite(crc_position, crc.value(), 16);

    // One scalefactor, from the largest absolute value, serves all LFE samples of the frame.
    const int lfe_scalefactor = scalefactor_index(std::max(std::ranges::max(lfe), -std::ranges::min(lfe)));
    if (header.lfe) bits.write(lfe_scalefactor, 6);
    write_scalefactors(bits, extension, kMaxParts);
    for (int granule = 0; granule < kPartSlots; ++granule) {
        if (header.lfe)
            bits.write(kLfeQuantizer.code(lfe[granule] / scalefactor_value(lfe_scalefactor)),
                       kLfeQuantizer.sample_bits());
        write_samples<3>(bits, extension, 3 * granule);
    }
}

// Header, CRC and the three switches, then the LFE channel's 4 + 6 + 12 * 5 = 70 bits. It must
// match what write_mc_extension() writes besides the fields of the extension's channels, or the
// frame could overflow.
int mc_extension_overhead_bits(const McHeader& header) {
    return 16 + 16 + 3 + header.tc_allocation_bits() +
           (header.lfe ? 4 + 6 + kPartSlots * kLfeQuantizer.sample_bits() : 0);
}

}  // namespace kvx::mpa
