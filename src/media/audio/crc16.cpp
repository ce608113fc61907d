#include "media/audio/crc16.h"

#include <algorithm>
#include <array>

#include "primitives/bitstream/bit_reader.h"

namespace kvx {
namespace {

constexpr uint16_t kPolynomial = 0x8005;

constexpr uint16_t feed_bit(uint16_t crc, bool bit) {
    return static_cast<uint16_t>(crc << 1 ^ ((crc >> 15 != 0) != bit ? kPolynomial : 0));
}

/// The register after each byte is fed into zeros.
constexpr auto kByteTable = [] {
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < table.size(); ++byte)
        for (int bit = 7; bit >= 0; --bit) table[byte] = feed_bit(table[byte], byte >> bit & 1);
    return table;
}();

}  // namespace

void Crc16::update_value(uint32_t value, int count) {
    for (; count >= 8; count -= 8)
        register_ = static_cast<uint16_t>(register_ << 8 ^ kByteTable[(register_ >> 8 ^ value >> (count - 8)) & 0xFF]);
    while (count-- > 0) register_ = feed_bit(register_, value >> count & 1);
}

void Crc16::update_bits(ByteSpan bytes, size_t first_bit, size_t count) {
    BitReader bits(bytes);
    bits.seek(first_bit);
    while (count > 0) {
        const auto piece = static_cast<int>(std::min<size_t>(count, 32));
        update_value(bits.read(piece), piece);
        count -= piece;
    }
}

}  // namespace kvx
