// The choices that a structured target reads from the front of its input.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace fuzz
