#include "primitives/bitstream/start_code.h"

#include <algorithm>
#include <bit>

#include "primitives/bitstream/zero_pairs.h"

namespace kvx {
namespace {

constexpr uint8_t kEmulationPreventionByte = 3;

/// The offset of the first 00 00 followed by a byte in [low, high] at or after `from`, or `bytes.size()`, for a span
/// that holds at least one block of `Parts` times 16 bytes and the two behind it. Only a pair's third byte is looked
/// at. Coded data escapes its pairs, so most blocks pass after one test, however many single zeros they hold, and
/// two blocks take one test while they fit; where many are left, the processor's widest form passes them. The last
/// block overlaps the one before it, so no byte is tested alone: the demultiplexers scan what each 184-byte transport
/// packet adds.
template <int Parts>
size_t find_in_blocks(ByteSpan bytes, size_t from, uint8_t low, uint8_t high) {
    constexpr size_t kBlock = 16 * Parts;
    constexpr size_t kReach = kBlock + 2;
    // Blocks enough that the call for passing them costs nothing beside them.
    constexpr size_t kLongRun = 4 * kZeroPairBlock;
    static_assert(Parts != 4 || 2 * kBlock == kZeroPairBlock);
    const uint8_t* const data = bytes.data();
    const size_t size = bytes.size();
    // Stuffing zeros in front of start codes (ISO/IEC 13818-2 5.2.3) put a pair at every byte of a block: the third
    // bytes are tested together.
    const auto first_match = [&](size_t at, uint64_t pairs) {
        if ((pairs & (pairs - 1)) != 0) pairs &= bytes_between<Parts>(data + at + 2, low, high);
        for (; pairs != 0; pairs &= pairs - 1) {
            const size_t pair = at + static_cast<size_t>(std::countr_zero(pairs));
            if (data[pair + 2] >= low && data[pair + 2] <= high) return pair;
        }
        return size;
    };

    size_t i = from;
    for (; i + kBlock + kReach <= size; i += 2 * kBlock) {
        if constexpr (2 * kBlock == kZeroPairBlock) {
            if (size - i >= kLongRun) {
                i = pass_blocks_without_zero_pairs_u8(data, size, i);
                if (i + kBlock + kReach > size) break;
            }
        }
        if (!has_zero_pair<2 * Parts>(data + i)) continue;
        if (const size_t found = first_match(i, zero_pairs<Parts>(data + i)); found != size) return found;
        if (const size_t found = first_match(i + kBlock, zero_pairs<Parts>(data + i + kBlock)); found != size)
            return found;
    }
    for (; i + kReach <= size; i += kBlock)
        if (has_zero_pair<Parts>(data + i))
            if (const size_t found = first_match(i, zero_pairs<Parts>(data + i)); found != size) return found;
    // Here size - kReach < i, and a pair can still begin at i if i + 2 < size, which puts i - last below kBlock.
    if (i + 2 >= size) return size;
    const size_t last = size - kReach;
    return first_match(last, zero_pairs<Parts>(data + last) & ~uint64_t{0} << (i - last));
}

size_t find_after_two_zeros(ByteSpan bytes, size_t from, uint8_t low, uint8_t high) {
    if (bytes.size() >= 4 * 16 + 2) return find_in_blocks<4>(bytes, from, low, high);
    if (bytes.size() >= 2 * 16 + 2) return find_in_blocks<2>(bytes, from, low, high);
    for (size_t i = from; i + 3 <= bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] >= low && bytes[i + 2] <= high) return i;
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

bool differs_in_one_bit(ByteSpan held, ByteSpan unit) {
    const auto unit_of = [](ByteSpan bytes) {
        while (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
        return bytes;
    };
    held = unit_of(held);
    unit = unit_of(unit);
    if (held.size() != unit.size()) return false;
    int differing = 0;
    for (size_t i = 0; i < held.size() && differing <= 1; ++i)
        differing += std::popcount(static_cast<uint8_t>(held[i] ^ unit[i]));
    return differing == 1;
}

std::optional<RepeatedHeader> repeat_in_place_of_first(std::span<const RepeatedHeader> headers,
                                                       WholeFirstHeader whole_first) {
    if (headers.size() < 2 || !headers[1].sound || !differs_in_one_bit(headers[0].unit, headers[1].unit))
        return std::nullopt;
    if (headers[0].sound && (whole_first == WholeFirstHeader::kStands || headers.size() < 3 ||
                             !std::ranges::equal(headers[1].unit, headers[2].unit)))
        return std::nullopt;
    return RepeatedHeader{headers[0].offset, headers[1].unit.first(headers[0].unit.size()), true};
}

}  // namespace kvx
