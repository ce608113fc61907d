#include "media/audio/mpeg/decoder/layer12_decoder.h"

#include <utility>

#include "media/audio/mpeg/subband_reader.h"

namespace kvx::mpa {
std::optional<McExtension> Layer12Decoder::read_extension(const FrameHeader& header, BitReader& bits) {
    // Set even if the first frame has no extension, so no later frame can begin a multichannel
    // layout.
    const bool is_first = !std::exchange(started_, true);
    if (header.layer != 2 || header.channels() != kBaseChannels || !(is_first || layout_)) return std::nullopt;
    std::optional<McExtension> extension = read_mc_extension(bits, header.sample_rate(), channels_);
    if (!extension || extension->header.channels() == kBaseChannels) return std::nullopt;
    if (is_first) layout_ = extension->header;
    // A frame with other channels than the layout's is decoded as its base channels alone.
    return extension->header.channel_mask() == layout_->channel_mask() ? extension : std::nullopt;
}

LayerDecoder::Result Layer12Decoder::decode(const Frame& frame, FramePcm& pcm) {
    const FrameHeader& header = frame.header;
    const AllocationTable* table =
        header.layer == 1 ? &layer1_allocation_table() : &mpa_layer2_select_alloc_table(header);
    BitReader bits(frame.bytes);
    bits.skip(8 * audio_data_offset(header));
    if (!read_base_channels(header, frame.bytes, *table, bits, std::span(channels_).first(header.channels())))
        return Result::kFalseSync;
    const std::optional<McExtension> extension = read_extension(header, bits);

    const int parts = header.layer == 1 ? 1 : kMaxParts;
    const int present = extension ? extension->header.full_channels() : header.channels();
    for (int ch = 0; ch < present; ++ch) apply_scalefactors(channels_[ch], parts);
    // Dematrixing adds and subtracts channels, so their samples must be scaled by now.
    if (extension) dematrixer_.restore(*extension, channels_);

    for (int ch = 0; ch < (layout_ ? layout_->full_channels() : present); ++ch) {
        // The filter still runs, on silence, so that the channel's earlier samples can die away.
        if (ch >= present) channels_[ch].samples.fill(0);
        mpa_synthesis_filter_f32(channels_[ch].samples.data(), pcm[ch].data(), parts * kPartSlots, synthesis_[ch], 1);
    }
    if (layout_ && layout_->lfe) lfe_.interpolate(extension ? extension->lfe : LfeSamples{}, pcm[kLfeChannel]);
    return Result::kDecoded;
}

}  // namespace kvx::mpa
