/*
 * Finds the channel count and speaker mask of a stream from its first frame. The header gives a
 * plain answer, which stands unless a layer II stereo frame is there in full and its extension can
 * be read. To reach the extension, the base channels have to be read first, with the same bit
 * reader.
 */
#include "media/audio/mpeg/stream_channels.h"

#include <memory>

#include "media/audio/mpeg/mc_extension.h"
#include "media/audio/mpeg/subband_reader.h"

namespace kvx::mpa {

std::optional<StreamChannels> decoded_channels_of(ByteSpan bytes) {
    const std::optional<FrameHeader> header = parse_frame_header(bytes);
    if (!header) return std::nullopt;
    const StreamChannels plain{header->channels(),
                               header->channels() == 1 ? uint32_t{kFrontCenter} : uint32_t{kFrontLeft | kFrontRight}};
    const bool may_extend = header->layer == 2 && header->channels() == kBaseChannels && !header->is_free_format();
    if (!may_extend || header->frame_size() > bytes.size()) return plain;

    // Only the base channels' audio data tells where the extension begins.
    const ByteSpan frame = bytes.first(header->frame_size());
    BitReader bits(frame);
    bits.skip(8 * audio_data_offset(*header));
    // Five channels of 1152 floats each take over 23,000 bytes, so they live on the heap.
    const auto channels = std::make_unique<TransmissionChannels>();
    const std::span<SubbandChannel> base = std::span(*channels).first(kBaseChannels);
    // The samples stay fractions here, as read_mc_extension() requires; applying scalefactors in
    // between would break its predictions.
    if (!read_base_channels(*header, frame, mpa_layer2_select_alloc_table(*header), bits, base)) return plain;
    const std::optional<McExtension> extension = read_mc_extension(bits, header->sample_rate(), *channels);
    if (!extension || extension->header.channels() == kBaseChannels) return plain;
    return StreamChannels{extension->header.channels(), extension->header.channel_mask()};
}

}  // namespace kvx::mpa
