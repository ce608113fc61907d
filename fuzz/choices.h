// The choices that a structured target reads from the front of its input, and the samples that the rest fills.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/targets.h"

namespace fuzz {

/// Reads the choices from the front of the input; past its end each is 0, so each pick is the first row. What is
/// left may fill the samples.
class Choices {
public:
    explicit Choices(Input bytes) : rest_(bytes) {}

    uint8_t byte() {
        if (rest_.empty()) return 0;
        const uint8_t value = rest_[0];
        rest_ = rest_.subspan(1);
        return value;
    }
    int be16() { return byte() << 8 | byte(); }

    template <typename Row, size_t N>
    const Row& pick(const Row (&rows)[N]) {
        return rows[byte() % N];
    }

    Input rest() const { return rest_; }

private:
    Input rest_;
};

/// Fills `bytes` from `source` over and over, or with one of the extremes.
inline void fill(std::span<uint8_t> bytes, Input source, int mode) {
    // Alternating blocks at full swing: byte i is 0xFF where i / 2 + i / 7 is odd, which repeats every 28 bytes.
    std::array<uint8_t, 28> blocks;
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = (i / 2 + i / 7) % 2 ? 0xFF : 0;
    const Input pattern = mode % 4 == 0 ? source : mode % 4 == 3 ? Input(blocks) : Input();
    if (pattern.empty()) {
        std::ranges::fill(bytes, mode % 4 == 2 ? 0xFF : 0);
        return;
    }
    // What is filled holds whole patterns, so it may be copied behind itself.
    size_t filled = std::min(pattern.size(), bytes.size());
    std::copy_n(pattern.begin(), filled, bytes.begin());
    for (; filled < bytes.size(); filled *= 2)
        std::copy_n(bytes.begin(), std::min(filled, bytes.size() - filled), bytes.begin() + filled);
}

}  // namespace fuzz
