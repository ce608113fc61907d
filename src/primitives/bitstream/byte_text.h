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

/// The four characters of a `fourcc`, with '?' for a byte that prints as none.
inline std::string fourcc_text(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char letter = static_cast<char>(code >> shift & 0xFF);
        text += letter >= ' ' && letter <= '~' ? letter : '?';
    }
    return text;
}

}  // namespace kvx
