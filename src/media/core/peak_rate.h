// The peak rate of a stream: the most that any window of a second holds, as ISO/IEC 14496-1 7.2.6.6 defines
// maxBitrate and as an MPEG-2 sequence header's bit_rate bounds a stream of variable rate (ISO/IEC 13818-2 6.3.3).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kvx {

/// The most that any window of `length` holds, of `count` items in rising order of their start, `start_of(i)`, each
/// holding `amount_of(i)`: a window from each item's start on.
template <typename StartOf, typename AmountOf, typename Time>
uint64_t most_in_any_window(size_t count, StartOf start_of, AmountOf amount_of, Time length) {
    uint64_t in_window = 0, most = 0;
    for (size_t first = 0, end = 0; first < count; in_window -= amount_of(first++)) {
        for (; end < count && start_of(end) < start_of(first) + length; ++end) in_window += amount_of(end);
        most = std::max(most, in_window);
    }
    return most;
}

}  // namespace kvx
