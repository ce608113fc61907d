#include "primitives/bitstream/start_code.h"

#include <algorithm>
#include <bit>

#include "primitives/dispatch/simd_x86.h"

namespace kvx {
namespace {

constexpr uint8_t kEmulationPreventionByte = 3;

/// The offset of the first 00 00 followed by a byte in [low, high], or `bytes.size()`. Pairs of zeros are rare in
/// coded data, so 32 bytes at a time are tested for one, and only a pair's third byte is looked at.
size_t find_after_two_zeros(ByteSpan bytes, size_t from, uint8_t low, uint8_t high) {
    const uint8_t* const data = bytes.data();
    const auto matches = [&](size_t at) { return data[at + 2] >= low && data[at + 2] <= high; };
    const auto pairs_at = [&](size_t at) {
        const __m128i zero = _mm_setzero_si128();
        return _mm_and_si128(_mm_cmpeq_epi8(load16(data + at), zero), _mm_cmpeq_epi8(load16(data + at + 1), zero));
    };
    size_t i = from;
    for (; i + 34 <= bytes.size(); i += 32) {
        const __m128i first = pairs_at(i), second = pairs_at(i + 16);
        if (_mm_movemask_epi8(_mm_or_si128(first, second)) == 0) continue;
        for (unsigned pairs = static_cast<unsigned>(_mm_movemask_epi8(first)) |
                              static_cast<unsigned>(_mm_movemask_epi8(second)) << 16;
             pairs != 0; pairs &= pairs - 1) {
            if (const size_t at = i + std::countr_zero(pairs); matches(at)) return at;
        }
    }
    for (; i + 3 <= bytes.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && matches(i)) return i;
    return bytes.size();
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
