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

/// Row k holds the register after each byte and then k zero bytes are fed into zeros. The register is linear in what
/// it is fed, so sixteen bytes at once are the sum of sixteen rows, whose lookups don't wait for each other.
constexpr auto kSlices = [] {
    std::array<std::array<uint16_t, 256>, 16> rows{kByteTable};
    for (size_t k = 1; k < rows.size(); ++k)
        for (unsigned byte = 0; byte < 256; ++byte) {
            const uint16_t before = rows[k - 1][byte];
            rows[k][byte] = static_cast<uint16_t>(before << 8 ^ kByteTable[before >> 8]);
        }
    return rows;
}();

}  // namespace

void Crc16::update_value(uint32_t value, int count) {
    for (; count >= 8; count -= 8)
        register_ = static_cast<uint16_t>(register_ << 8 ^ kByteTable[(register_ >> 8 ^ value >> (count - 8)) & 0xFF]);
    while (count-- > 0) register_ = feed_bit(register_, value >> count & 1);
}

void Crc16::update_bits(ByteSpan bytes, size_t first_bit, size_t count) {
    if (first_bit % 8 == 0) {
        size_t at = first_bit / 8;
        for (; count >= 128 && at + 16 <= bytes.size(); count -= 128, at += 16) {
            const uint64_t first = load_be<uint64_t>(&bytes[at]) ^ static_cast<uint64_t>(register_) << 48;
            const uint64_t second = load_be<uint64_t>(&bytes[at + 8]);
            uint16_t sum = 0;
            for (size_t k = 0; k < 8; ++k)
                sum ^= kSlices[k][second >> 8 * k & 0xFF] ^ kSlices[k + 8][first >> 8 * k & 0xFF];
            register_ = sum;
        }
        for (; count >= 64 && at + 8 <= bytes.size(); count -= 64, at += 8) {
            const uint64_t fed = load_be<uint64_t>(&bytes[at]) ^ static_cast<uint64_t>(register_) << 48;
            uint16_t sum = 0;
            for (size_t k = 0; k < 8; ++k) sum ^= kSlices[k][fed >> 8 * k & 0xFF];
            register_ = sum;
        }
        first_bit = 8 * at;
    }
    BitReader bits(bytes);
    bits.seek(first_bit);
    while (count > 0) {
        const auto piece = static_cast<int>(std::min<size_t>(count, 32));
        update_value(bits.read(piece), piece);
        count -= piece;
    }
}

}  // namespace kvx
