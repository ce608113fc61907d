/*
 * Runs a frame's blocks through a throwaway decoder to judge the frame, and uses the same test to
 * accept or reject a copy whose header states a new length.
 */
#include "media/audio/aac/decoder/adts_frame_check.h"

#include "media/audio/aac/decoder/aac_decoder.h"
#include "media/audio/aac/headers/adts_header.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::aac {

bool adts_frame_is_sound(ByteSpan frame) {
    const std::optional<AdtsHeader> header = aac_read_adts_header(frame);
    if (!header || header->frame_length != frame.size()) return false;
    AACDecoder decoder;
    AACDecoderParams params;
    AudioCodecParams info;
    if (decoder.Init(&params) != Status::kOk) return false;
    // Before any frame this gives kNothingDecoded but still the buffer sizes, so its status is not
    // tested.
    decoder.GetInfo(&info);
    MediaData in(frame), out(info.suggested_output_size);
    if (!in.DataStart() || !out.DataStart()) return false;
    // A frame holds up to four blocks, each parsed by a call of its own.
    for (int block = 0; block < header->block_count(); ++block)
        if (decoder.ParseFrame(&in, &out) != Status::kOk) return false;
    return in.DataSize() == 0;
}

std::optional<std::vector<uint8_t>> adts_frame_restated(ByteSpan frame) {
    if (frame.size() > AdtsHeader::kMaxFrameBytes) return std::nullopt;
    std::optional<AdtsHeader> header = aac_read_adts_header(frame);
    if (!header) return std::nullopt;
    // If the header states 400 bytes and `frame` has 412, it now says 412; adts_frame_is_sound
    // rejects any frame whose stated length differs from its size.
    header->frame_length = frame.size();
    BitWriter bits;
    aac_write_adts_header(*header, bits);
    std::vector<uint8_t> whole(frame.begin(), frame.end());
    // The header goes over the copy's first bytes, leaving `frame` itself untouched.
    if (!bits.copy_to(whole) || !adts_frame_is_sound(whole)) return std::nullopt;
    return whole;
}

}  // namespace kvx::aac
