#include "primitives/resize/byte_gather.h"

#include <algorithm>
#include <span>

namespace kvx::resize {
namespace {

constexpr int kBlock = ByteGather::kBlock;

/// Calls `visit` with the start of each of the fewest windows that hold all of a block's bytes.
template <typename Visit>
void cover(std::span<const int> block, int row_bytes, Visit visit) {
    for (int covered = 0;;) {
        int next = row_bytes;
        for (const int offset : block) next = std::min(next, offset >= covered ? offset : row_bytes);
        if (next == row_bytes) return;
        const int start = std::min(next, row_bytes - kBlock);
        visit(start);
        covered = start + kBlock;
    }
}

ByteGather::Shuffle shuffle_for(std::span<const int> block, int window_start) {
    ByteGather::Shuffle shuffle;
    for (int i = 0; i < kBlock; ++i) {
        const int position = block[i] - window_start;
        shuffle[i] = position >= 0 && position < kBlock ? static_cast<uint8_t>(position) : ByteGather::kNotInWindow;
    }
    return shuffle;
}

}  // namespace

ByteGather::ByteGather(std::vector<int> byte_offsets, int row_bytes) : offsets(std::move(byte_offsets)) {
    if (row_bytes < kBlock) return;
    const size_t block_count = offsets.size() / kBlock;
    const auto block = [&](size_t i) { return std::span(offsets).subspan(i * kBlock, kBlock); };

    for (size_t i = 0; i < block_count; ++i) {
        int windows = 0;
        cover(block(i), row_bytes, [&](int) { ++windows; });
        windows_per_block = std::max(windows_per_block, windows);
    }
    // The windows of a block are ORed together, so a byte may come from several, and spare windows repeat the last.
    for (size_t i = 0; i < block_count; ++i) {
        cover(block(i), row_bytes, [&](int start) { window_starts.push_back(start); });
        window_starts.resize((i + 1) * windows_per_block, window_starts.back());
    }
    for (size_t i = 0; i < window_starts.size(); ++i)
        shuffles.push_back(shuffle_for(block(i / windows_per_block), window_starts[i]));
}

}  // namespace kvx::resize
