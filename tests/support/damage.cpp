/*
 * Makes spoiled copies of a file in four alternating ways, drawing from one generator seeded by
 * the caller, so that the same arguments give the same copies.
 */
#include "support/damage.h"

#include <algorithm>
#include <random>

namespace support {
namespace {

void flip_bits(std::span<uint8_t> bytes, size_t count, std::mt19937& random) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t& byte = bytes[random() % bytes.size()];
        byte ^= 1 << random() % 8;
    }
}

}  // namespace

std::vector<Bytes> damaged_copies(std::span<const uint8_t> original, int count, unsigned seed) {
    constexpr size_t kHeaderSize = 256, kLongestRun = 16;
    std::mt19937 random(seed);
    std::vector<Bytes> copies;
    for (int i = 0; i < count; ++i) {
        // `original` must not be empty, as this takes a remainder by its size.
        const size_t offset = random() % original.size();
        const int kind = i % 4;
        Bytes& copy = copies.emplace_back(original.begin(), kind == 0 ? original.begin() + offset : original.end());
        if (kind == 1) flip_bits(copy, 1 + random() % 32, random);
        if (kind == 2) flip_bits(std::span(copy).first(std::min(kHeaderSize, copy.size())), 1 + random() % 3, random);
        // The run stops at the end of the copy: at offset 95 of 100 bytes it is 5 long.
        if (kind == 3) std::fill_n(&copy[offset], std::min(kLongestRun, copy.size() - offset), random() % 2 ? 0 : 0xFF);
    }
    return copies;
}

}  // namespace support
