// Bytes read as text, for the signatures and names in files.
#pragma once

#include <string_view>

#include "primitives/bitstream/byte_order.h"

namespace kvx {

inline std::string_view as_text(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline bool starts_with(ByteSpan bytes, std::string_view magic) {
    return as_text(bytes).starts_with(magic);
}

}  // namespace kvx
