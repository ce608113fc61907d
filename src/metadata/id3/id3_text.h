// The texts of ID3 tags, which come in four encodings and may end in a terminator.
#pragma once

#include <string>

#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_writer.h"

namespace kovix::codecs::id3 {

enum class Encoding : uint8_t { kLatin1, kUtf16WithMark, kUtf16BigEndian, kUtf8 };

/// Reads up to and over the terminator, or to the end. Malformed UTF-8 gives an empty text.
std::u16string read_text(kvx::ByteCursor& bytes, Encoding encoding);

/// Writes ISO-8859-1 or, for any other encoding, UTF-16 with a byte-order mark.
void write_text(kvx::ByteWriter& bytes, std::u16string_view text, Encoding encoding, bool terminated);

bool fits_latin1(std::u16string_view text);

}  // namespace kovix::codecs::id3
