/*
 * Finds out how many channels a stream decodes to, and their speakers, from the bytes of its first
 * frame. The header settles it unless a layer II frame may carry the multichannel extension, and
 * then the frame is decoded on trial.
 */
#include "media/audio/mpeg/decoder/stream_channels.h"

#include <memory>

#include "media/audio/mpeg/decoder/layer12_decoder.h"

namespace kvx::mpa {

std::optional<StreamChannels> decoded_channels_of(ByteSpan bytes) {
    const std::optional<FrameHeader> header = parse_frame_header(bytes);
    if (!header) return std::nullopt;
    const StreamChannels plain{header->channels(),
                               header->channels() == 1 ? uint32_t{kFrontCenter} : uint32_t{kFrontLeft | kFrontRight}};
    const bool may_extend = header->layer == 2 && header->channels() == kBaseChannels && !header->is_free_format();
    // The whole frame must be there, for first() below may not reach beyond `bytes`. A shorter one
    // is answered from its header.
    if (!may_extend || header->frame_size() > bytes.size()) return plain;

    // Only the base channels' audio data tells where the extension begins.
    const auto decoder = std::make_unique<Layer12Decoder>(true);
    // On the heap, since it has room for a frame of every channel; the samples themselves are not
    // used.
    const auto pcm = std::make_unique<FramePcm>();
    const Frame frame{*header, bytes.first(header->frame_size())};
    if (decoder->decode(frame, *pcm) != LayerDecoder::Result::kDecoded || !decoder->multichannel_layout()) return plain;
    const McHeader& layout = *decoder->multichannel_layout();
    // The values are copied out, as `layout` refers into the decoder, which ends with this
    // function.
    return StreamChannels{layout.channels(), layout.channel_mask()};
}

}  // namespace kvx::mpa
