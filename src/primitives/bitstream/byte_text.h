// Bytes read as text, for the signatures and names in files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "primitives/bitstream/byte_order.h"

namespace kvx {

inline std::string_view as_text(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline bool starts_with(ByteSpan bytes, std::string_view magic) {
    return as_text(bytes).starts_with(magic);
}

/// A name that a file gives, as a message may show it: '?' for a byte that prints as none, and at most `limit` bytes.
inline std::string printable_text(std::string_view name, size_t limit = 64) {
    std::string text;
    for (const char letter : name.substr(0, limit)) text += letter >= ' ' && letter <= '~' ? letter : '?';
    if (name.size() > limit) text += "...";
    return text;
}

/// Why a stream of a coding that nothing here reads is refused, as a job's message tells it. A name that the file
/// leaves out, as a track entry without its codec's, is said to be missing.
inline std::string refusal_of_codec(std::string_view name) {
    return name.empty() ? "The file names no codec for it." : "Its codec is " + printable_text(name) + ".";
}

/// The four characters of a `fourcc`, with '?' for a byte that prints as none.
inline std::string fourcc_text(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>(code >> shift & 0xFF);
    return printable_text(text);
}

}  // namespace kvx
