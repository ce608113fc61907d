#include "media/audio/mpeg/decoder/layer12_decoder.h"

#include <utility>

#include "media/audio/mpeg/decoder/subband_reader.h"
#include "media/audio/mpeg/frame_crc.h"

namespace kvx::mpa {
namespace {

/// Layer I forbids it. Its samples are stepped over.
constexpr int kForbiddenAllocation = 15;

}  // namespace

bool Layer12Decoder::read_base_channels(const Frame& frame, const AllocationTable& table, BitReader& bits) {
    const FrameHeader& header = frame.header;
    const std::span<SubbandChannel> base = std::span(channels_).first(header.channels());
    SubbandReader reader(bits, table, base);
    for (int sb = stereo_bound(header, table); sb < table.sblimit; ++sb) reader.share(1, sb, base[0]);

    const size_t start = bits.position();
    reader.read_allocation();
    if (header.layer == 1) {
        reader.read_scalefactors(1);
        for (int slot = 0; slot < kPartSlots; ++slot) reader.read_slot(slot);
        for (SubbandChannel& channel : base)
            for (int sb = 0; sb < kSubbands; ++sb)
                if (channel.allocation[sb] == kForbiddenAllocation) channel.scalefactor[0][sb] = kSilentScalefactor;
    } else {
        reader.read_scfsi();
        if (!frame_crc_holds(header, frame.bytes, bits.position() - start)) return false;
        reader.read_scalefactors(kMaxParts);
        for (int granule = 0; granule < kPartSlots; ++granule) reader.read_granule(granule);
    }
    reader.copy_shared_samples();
    return true;
}

std::optional<McExtension> Layer12Decoder::read_extension(const FrameHeader& header, BitReader& bits) {
    const bool is_first = !std::exchange(started_, true);
    if (header.layer != 2 || header.channels() != kBaseChannels || !(is_first || layout_)) return std::nullopt;
    std::optional<McExtension> extension = read_mc_extension(bits, header.sample_rate(), channels_);
    if (!extension || extension->header.channels() == kBaseChannels) return std::nullopt;
    if (is_first) layout_ = extension->header;
    return extension->header.channel_mask() == layout_->channel_mask() ? extension : std::nullopt;
}

LayerDecoder::Result Layer12Decoder::decode(const Frame& frame, FramePcm& pcm) {
    const FrameHeader& header = frame.header;
    const AllocationTable* table =
        header.layer == 1 ? &layer1_allocation_table() : &mpa_layer2_select_alloc_table(header);
    BitReader bits(frame.bytes);
    bits.skip(8 * audio_data_offset(header));
    if (!read_base_channels(frame, *table, bits)) return Result::kFalseSync;
    const std::optional<McExtension> extension = read_extension(header, bits);

    const int parts = header.layer == 1 ? 1 : kMaxParts;
    const int present = extension ? extension->header.full_channels() : header.channels();
    for (int ch = 0; ch < present; ++ch) apply_scalefactors(channels_[ch], parts);
    if (extension) dematrixer_.restore(*extension, channels_);

    for (int ch = 0; ch < (layout_ ? layout_->full_channels() : present); ++ch) {
        if (ch >= present) channels_[ch].samples.fill(0);
        mpa_synthesis_filter_f32(channels_[ch].samples.data(), pcm[ch].data(), parts * kPartSlots, synthesis_[ch], 1);
    }
    if (layout_ && layout_->lfe) lfe_.interpolate(extension ? extension->lfe : LfeSamples{}, pcm[kLfeChannel]);
    return Result::kDecoded;
}

}  // namespace kvx::mpa
