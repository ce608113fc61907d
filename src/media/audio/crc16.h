// The CRC of MPEG audio, ADTS and AC-3: x^16 + x^15 + x^2 + 1, most significant bit first, without a final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/bitstream/byte_order.h"

namespace kvx {

class Crc16 {
public:
    /// The MPEG formats start from all ones, AC-3 from zero.
    explicit Crc16(uint16_t initial = 0xFFFF) : register_(initial) {}

    /// Feeds the low `count` bits of `value`, 0 to 32 of them.
    void update_value(uint32_t value, int count);

    /// Feeds `count` bits of `bytes` from `first_bit` on. Bits past the end count as zeros.
    void update_bits(ByteSpan bytes, size_t first_bit, size_t count);

    void update_zeros(size_t count) { update_bits({}, 0, count); }

    uint16_t value() const { return register_; }

private:
    uint16_t register_;
};

}  // namespace kvx
