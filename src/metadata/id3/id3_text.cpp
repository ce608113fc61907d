/*
 * Reads and writes the strings inside ID3 frames, turning each encoding into UTF-16 and back.
 */
#include "metadata/id3/id3_text.h"

#include <algorithm>

#include "corvana/text.h"

namespace kovix::codecs::id3 {
namespace {

constexpr uint16_t kByteOrderMark = 0xFEFF;

std::u16string read_utf16(kvx::ByteCursor& bytes) {
    // Peeks through a copy of the cursor, so text without a mark loses nothing. The bytes FF FE
    // read as 0xFFFE, the swapped mark, and mean little-endian; without a mark, big-endian is
    // assumed.
    const uint16_t first = kvx::ByteCursor(bytes).be16();
    const bool little_endian = first == kvx::byte_swapped(kByteOrderMark);
    if (little_endian || first == kByteOrderMark) bytes.skip(2);
    std::u16string text;
    while (const char16_t unit = little_endian ? bytes.le16() : bytes.be16()) text += unit;
    return text;
}

}  // namespace

std::u16string read_text(kvx::ByteCursor& bytes, Encoding encoding) {
    if (encoding == Encoding::kUtf16WithMark || encoding == Encoding::kUtf16BigEndian) return read_utf16(bytes);
    const kvx::ByteSpan rest = bytes.rest();
    const auto end = std::ranges::find(rest, 0);
    bytes.skip(end - rest.begin() + 1);
    // Latin-1 bytes equal the first 256 code points, so widening each byte converts it.
    if (encoding == Encoding::kLatin1) return {rest.begin(), end};
    return toUtf16(std::string_view(reinterpret_cast<const char*>(rest.data()), end - rest.begin()));
}

// Latin-1 keeps only the low byte of each unit, so check `fits_latin1` first. Any other encoding
// is written as little-endian UTF-16 with a mark.
void write_text(kvx::ByteWriter& bytes, std::u16string_view text, Encoding encoding, bool terminated) {
    if (encoding == Encoding::kLatin1) {
        for (const char16_t unit : text) bytes.u8(static_cast<uint8_t>(unit));
        if (terminated) bytes.u8(0);
    } else {
        bytes.le16(kByteOrderMark);
        for (const char16_t unit : text) bytes.le16(unit);
        if (terminated) bytes.le16(0);
    }
}

bool fits_latin1(std::u16string_view text) {
    return std::ranges::all_of(text, [](char16_t unit) { return unit <= 0xFF; });
}

}  // namespace kovix::codecs::id3
