// Picks a fixed list of bytes out of each source row. Once the taps of a horizontal filter lie side by side, its
// arithmetic is the same straight loop at every factor, for every channel count and at the picture's edges.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "primitives/memory/aligned_memory.h"

namespace kvx::resize {

/// Byte i of the result is byte `offsets[i]` of the row. The other members say the same in byte shuffles: each block of
/// the result is put together from `windows_per_block` windows of the row, each as long as a block.
struct ByteGather {
    static constexpr int kBlock = 16;
    static constexpr uint8_t kNotInWindow = 0x80;
    using Shuffle = std::array<uint8_t, kBlock>;

    /// The offsets lie below `row_bytes`, and no window reaches beyond that either.
    ByteGather(std::vector<int> byte_offsets, int row_bytes);

    std::vector<int> offsets;
    int windows_per_block = 0;  ///< 0 when the row is shorter than a window. Only whole blocks have windows.
    std::vector<int> window_starts;
    AlignedVector<Shuffle> shuffles;
};

}  // namespace kvx::resize
