// H.264 streams of start codes as writers that state their parameter sets once make them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "support/files.h"

namespace support {

/// The stream with its first sequence and picture parameter sets alone.
inline Bytes with_first_parameter_sets_only(const Bytes& stream) {
    Bytes kept;
    bool seen[2] = {false, false};
    constexpr uint8_t kStartCode[] = {0, 0, 1};
    auto unit = std::ranges::search(stream, kStartCode).begin();
    while (unit != stream.end()) {
        const auto next = std::search(unit + 3, stream.end(), std::begin(kStartCode), std::end(kStartCode));
        const int type = unit[3] & 0x1F;
        if ((type != 7 && type != 8) || !std::exchange(seen[type - 7], true)) kept.insert(kept.end(), unit, next);
        unit = next;
    }
    return kept;
}

}  // namespace support
