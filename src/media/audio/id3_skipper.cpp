/*
 * Measures the ID3v2 tag once, from its ten header bytes, then counts that size down over as many
 * calls as the input takes to pass it.
 */
#include "media/audio/id3_skipper.h"

#include <algorithm>

namespace kvx {

size_t id3v2_tag_size(std::span<const uint8_t> bytes) {
    if (bytes.size() < kId3v2HeaderSize || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
    if (bytes[3] == 0xFF || bytes[4] == 0xFF) return 0;
    // The body's size is synchsafe: seven bits a byte, the highest clear.
    size_t body = 0;
    for (const uint8_t seven_bits : bytes.subspan(6, 4)) {
        if (seven_bits >= 0x80) return 0;
        // Size bytes of 0, 0, 2 and 1 give 2 * 128 + 1 = 257, so the tag takes 267 bytes, or 277
        // with a footer.
        body = body << 7 | seven_bits;
    }
    return kId3v2HeaderSize + body + (bytes[5] & kId3v2FooterFlag ? kId3v2HeaderSize : 0);
}

std::optional<size_t> Id3Skipper::tag_bytes(std::span<const uint8_t> input) {
    if (!checked_) {
        if (input.size() < kId3v2HeaderSize) return std::nullopt;
        bytes_to_skip_ = id3v2_tag_size(input);
        checked_ = true;
    }
    const size_t skipped = std::min(bytes_to_skip_, input.size());
    bytes_to_skip_ -= skipped;
    return skipped;
}

}  // namespace kvx
