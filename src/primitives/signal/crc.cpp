#include "primitives/signal/crc.h"

#include <immintrin.h>

#include <array>

#include "primitives/dispatch/cpu_features.h"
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

/// The register after `n` more bytes, a slice at a time.
template <typename Order>
uint32_t update(uint32_t crc, const uint8_t* src, size_t n) {
    const auto& remainders = kRemainders<Order>;
    const auto register_byte = [&crc](int index) { return index < 4 ? crc >> Order::byte_position(index) & 0xFF : 0; };
    for (; n >= kSlice; n -= kSlice, src += kSlice) {
        uint32_t next = 0;
        for (int i = 0; i < kSlice; ++i) next ^= remainders[kSlice - 1 - i][src[i] ^ register_byte(i)];
        crc = next;
    }
    for (size_t i = 0; i < n; ++i) crc = Order::advance(crc, 8) ^ remainders[0][src[i] ^ register_byte(0)];
    return crc;
}

/// x^n modulo the polynomial, most significant bit first.
constexpr uint64_t power_remainder(int n) {
    uint32_t remainder = 1;
    for (int i = 0; i < n; ++i)
        remainder = MsbFirst::advance(remainder, 1) ^ (remainder & MsbFirst::kLeavingBit ? MsbFirst::kPolynomial : 0);
    return remainder;
}

/// Where folding pays for its setting up: four lanes of 16 bytes, twice.
constexpr size_t kLeastFolded = 128;

uint32_t update_folded(uint32_t crc, const uint8_t* src, size_t n);

template <typename Order>
PrimitiveStatus crc32(const uint8_t* src, int n, uint32_t* running) {
    if (const auto status = vec::check(n, src, running); failed(status)) return status;
    const auto size = static_cast<size_t>(n);
    // Carry-less multiplication folds the message 512 bits at a time; the byte reversal that puts its first bit highest
    // takes SSSE3.
    const bool folds = std::is_same_v<Order, MsbFirst> && size >= kLeastFolded &&
                       cpu_variant_index >= Variant::kSsse3 && has_cpu_feature(kCpuPclmulqdq);
    *running = ~(folds ? update_folded(~*running, src, size) : update<Order>(~*running, src, size));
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

// The message is a polynomial whose first bit is the highest term, and the register is its product with x^32 modulo
// the polynomial: whatever is congruent gives the same register. A block of 128 bits, byte-reversed into a vector so
// that its first bit is the vector's highest, stands for H x^64 + L. Moved on by k bits it is congruent to
// H (x^(k+64) mod P) + L (x^k mod P), two carry-less products of at most 95 bits: four lanes fold 512 bits at a time
// (k = 512), and then into one another and the last whole blocks (k = 128). The register that starts the message is
// added to its first 32 bits, and the table takes the 128 bits left, and the bytes behind them, from a clear register.
// clang-format off
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3,pclmul"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3,pclmul")
#endif
// clang-format on

namespace kvx {
namespace {

__m128i load_reversed(const uint8_t* src) {
    const __m128i reversal = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), reversal);
}

/// `lane` moved on by the bits whose remainders `moves` holds, high half over low.
__m128i fold(__m128i lane, __m128i moves) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, moves, 0x11), _mm_clmulepi64_si128(lane, moves, 0x00));
}

uint32_t update_folded(uint32_t crc, const uint8_t* src, size_t n) {
    constexpr int kLane = 128, kLanes = 4;
    constexpr uint64_t kAcrossLanesHigh = power_remainder(kLanes * kLane + 64),
                       kAcrossLanesLow = power_remainder(kLanes * kLane);
    constexpr uint64_t kAcrossOneHigh = power_remainder(kLane + 64), kAcrossOneLow = power_remainder(kLane);
    const __m128i across_lanes = _mm_set_epi64x(kAcrossLanesHigh, kAcrossLanesLow);
    const __m128i across_one = _mm_set_epi64x(kAcrossOneHigh, kAcrossOneLow);
    __m128i lanes[kLanes];
    for (int i = 0; i < kLanes; ++i) lanes[i] = load_reversed(src + 16 * i);
    lanes[0] = _mm_xor_si128(lanes[0], _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    for (src += 16 * kLanes, n -= 16 * kLanes; n >= 16 * kLanes; src += 16 * kLanes, n -= 16 * kLanes)
        for (int i = 0; i < kLanes; ++i)
            lanes[i] = _mm_xor_si128(fold(lanes[i], across_lanes), load_reversed(src + 16 * i));
    __m128i folded = lanes[0];
    for (int i = 1; i < kLanes; ++i) folded = _mm_xor_si128(fold(folded, across_one), lanes[i]);
    for (; n >= 16; src += 16, n -= 16) folded = _mm_xor_si128(fold(folded, across_one), load_reversed(src));
    alignas(16) std::array<uint8_t, 16> left;
    const __m128i reversal = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    _mm_store_si128(reinterpret_cast<__m128i*>(left.data()), _mm_shuffle_epi8(folded, reversal));
    return update<MsbFirst>(update<MsbFirst>(0, left.data(), left.size()), src, n);
}

}  // namespace
}  // namespace kvx

// clang-format off
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
// clang-format on
