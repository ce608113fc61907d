#include "primitives/signal/crc.h"

#include <array>

#include "primitives/signal/elementwise.h"

namespace kvx {
namespace {

// A bit order says how the register moves, and in which order its bytes leave it.

struct MsbFirst {
    static constexpr uint32_t kPolynomial = 0x04C11DB7;
    static constexpr uint32_t kLeavingBit = 0x80000000;
    static constexpr uint32_t advance(uint32_t crc, int bits) { return crc << bits; }
    static constexpr int byte_position(int index) { return 24 - 8 * index; }
};

struct Reflected {
    static constexpr uint32_t kPolynomial = 0xEDB88320;
    static constexpr uint32_t kLeavingBit = 1;
    static constexpr uint32_t advance(uint32_t crc, int bits) { return crc >> bits; }
    static constexpr int byte_position(int index) { return 8 * index; }
};

constexpr int kSlice = 8;

/// kRemainders[k][byte] is the register after `byte` and k zero bytes, so a slice of bytes can be looked up at once.
template <typename Order>
constexpr auto kRemainders = [] {
    std::array<std::array<uint32_t, 256>, kSlice> tables{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte << Order::byte_position(0);
        for (auto& table : tables) {
            for (int bit = 0; bit < 8; ++bit)
                crc = Order::advance(crc, 1) ^ (crc & Order::kLeavingBit ? Order::kPolynomial : 0);
            table[byte] = crc;
        }
    }
    return tables;
}();

template <typename Order>
PrimitiveStatus crc32(const uint8_t* src, int n, uint32_t* running) {
    if (const auto status = vec::check(n, src, running); failed(status)) return status;
    const auto& remainders = kRemainders<Order>;
    uint32_t crc = ~*running;
    const auto register_byte = [&crc](int index) { return index < 4 ? crc >> Order::byte_position(index) & 0xFF : 0; };

    for (; n >= kSlice; n -= kSlice, src += kSlice) {
        uint32_t next = 0;
        for (int i = 0; i < kSlice; ++i) next ^= remainders[kSlice - 1 - i][src[i] ^ register_byte(i)];
        crc = next;
    }
    for (int i = 0; i < n; ++i) crc = Order::advance(crc, 8) ^ remainders[0][src[i] ^ register_byte(0)];
    *running = ~crc;
    return PrimitiveStatus::kOk;
}

}  // namespace

PrimitiveStatus crc32_msb_first(const uint8_t* src, int n, uint32_t* running) {
    return crc32<MsbFirst>(src, n, running);
}

PrimitiveStatus crc32_reflected(const uint8_t* src, int n, uint32_t* running) {
    return crc32<Reflected>(src, n, running);
}

std::optional<size_t> crc32_msb_first_flipped_bit(size_t bytes, uint32_t change) {
    uint32_t change_of_bit = MsbFirst::kPolynomial;  // x^32: that of the last bit
    for (size_t bit = 8 * bytes; change != 0 && bit-- > 0;) {
        if (change_of_bit == change) return bit;
        change_of_bit =
            MsbFirst::advance(change_of_bit, 1) ^ (change_of_bit & MsbFirst::kLeavingBit ? MsbFirst::kPolynomial : 0);
    }
    return std::nullopt;
}

}  // namespace kvx
