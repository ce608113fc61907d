#include "primitives/bitstream/start_code.h"

#include <algorithm>
#include <bit>

#include "primitives/dispatch/simd_x86.h"

namespace kvx {
namespace {

constexpr uint8_t kEmulationPreventionByte = 3;

/// The offset of the first 00 00 followed by a byte in [low, high], or `bytes.size()`. Pairs of zeros are rare in
/// coded data, so 32 bytes at a time are tested for one, and only a pair's third byte is looked at. The last block
/// overlaps the one before it, so no byte of a span that has a block's reach is tested alone: the demultiplexers scan
/// what each 184-byte transport packet adds.
size_t find_after_two_zeros(ByteSpan bytes, size_t from, uint8_t low, uint8_t high) {
    constexpr size_t kBlock = 32;
    constexpr size_t kReach = kBlock + 2;  ///< Bytes that a block's pairs and their third bytes span
    const uint8_t* const data = bytes.data();
    const size_t size = bytes.size();
    // Bit k: a pair of zeros at `at + k`.
    const auto pairs_at = [data](size_t at) {
        const __m128i zero = _mm_setzero_si128();
        const auto pairs = [&](size_t first) {
            return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(
                _mm_cmpeq_epi8(load16(data + first), zero), _mm_cmpeq_epi8(load16(data + first + 1), zero))));
        };
        return pairs(at) | pairs(at + 16) << 16;
    };
    const auto first_match = [&](size_t at, uint32_t pairs) {
        for (; pairs != 0; pairs &= pairs - 1) {
            const size_t pair = at + std::countr_zero(pairs);
            if (data[pair + 2] >= low && data[pair + 2] <= high) return pair;
        }
        return size;
    };

    size_t i = from;
    if (size < kReach) {
        for (; i + 3 <= size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] >= low && data[i + 2] <= high) return i;
        return size;
    }
    for (; i + kReach <= size; i += kBlock)
        if (const uint32_t pairs = pairs_at(i); pairs != 0)
            if (const size_t found = first_match(i, pairs); found != size) return found;
    // Here size - kReach < i, and a pair can still begin at i if i + 2 < size, which makes i - last less than 32.
    if (i + 2 >= size) return size;
    const size_t last = size - kReach;
    return first_match(last, pairs_at(last) & ~0u << (i - last));
}

size_t find_escape(ByteSpan bytes) {
    return find_after_two_zeros(bytes, 0, kEmulationPreventionByte, kEmulationPreventionByte);
}

void append(std::vector<uint8_t>& output, ByteSpan bytes) {
    output.insert(output.end(), bytes.begin(), bytes.end());
}

}  // namespace

size_t find_start_code(ByteSpan bytes, size_t from) {
    return find_after_two_zeros(bytes, from, 1, 1);
}

ByteSpan behind_start_code(ByteSpan bytes, uint8_t code) {
    for (size_t at = 0; (at = find_start_code(bytes, at) + kStartCodePrefixSize) < bytes.size();)
        if (bytes[at] == code) return bytes.subspan(at + 1);
    return {};
}

ByteSpan next_start_code_unit(ByteSpan& bytes) {
    ByteSpan unit;
    while (unit.empty() && !bytes.empty()) {
        bytes = bytes.subspan(std::min(find_start_code(bytes) + kStartCodePrefixSize, bytes.size()));
        unit = bytes.first(find_start_code(bytes));
        bytes = bytes.subspan(unit.size());
        while (!unit.empty() && unit.back() == 0) unit = unit.first(unit.size() - 1);
    }
    return unit;
}

ByteSpan remove_emulation_prevention(ByteSpan escaped, std::vector<uint8_t>& storage) {
    size_t escape = find_escape(escaped);
    if (escape == escaped.size()) return escaped;
    storage.clear();
    for (; escape < escaped.size(); escape = find_escape(escaped)) {
        append(storage, escaped.first(escape + 2));
        escaped = escaped.subspan(escape + 3);
    }
    append(storage, escaped);
    return storage;
}

void append_with_emulation_prevention(ByteSpan payload, std::vector<uint8_t>& output) {
    for (size_t zeros; (zeros = find_after_two_zeros(payload, 0, 0, kEmulationPreventionByte)) < payload.size();) {
        append(output, payload.first(zeros + 2));
        output.push_back(kEmulationPreventionByte);
        payload = payload.subspan(zeros + 2);
    }
    append(output, payload);
    if (payload.size() >= 2 && load_le<uint16_t>(&payload[payload.size() - 2]) == 0)
        output.push_back(kEmulationPreventionByte);
}

}  // namespace kvx
