#include "media/audio/id3_skipper.h"

#include <algorithm>

namespace kvx {
namespace {

constexpr size_t kHeaderBytes = 10;
constexpr uint8_t kFooterFlag = 0x10;

/// The length of the whole tag that `header` opens, or 0 if it opens none.
size_t tag_length(std::span<const uint8_t, kHeaderBytes> header) {
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] == 0xFF || header[4] == 0xFF) return 0;
    size_t body = 0;
    for (const uint8_t digit : header.last<4>()) {
        if (digit >= 0x80) return 0;
        body = body << 7 | digit;
    }
    return kHeaderBytes + body + (header[5] & kFooterFlag ? kHeaderBytes : 0);
}

}  // namespace

std::optional<size_t> Id3Skipper::tag_bytes(std::span<const uint8_t> input) {
    if (!checked_) {
        if (input.size() < kHeaderBytes) return std::nullopt;
        bytes_to_skip_ = tag_length(input.first<kHeaderBytes>());
        checked_ = true;
    }
    const size_t skipped = std::min(bytes_to_skip_, input.size());
    bytes_to_skip_ -= skipped;
    return skipped;
}

}  // namespace kvx
