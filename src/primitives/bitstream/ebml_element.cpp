/*
 * Parses an element's identifier and then its size with one lambda, which moves a shared offset on
 * past each number it reads. The offsets after the two reads become the header's lengths.
 */
#include "primitives/bitstream/ebml_element.h"

#include <bit>

namespace kvx {

std::optional<EbmlElementHeader> read_ebml_element_header(ByteSpan bytes) {
    size_t at = 0;
    const auto number = [&](size_t most, bool keep_marker) -> std::optional<uint64_t> {
        // A first byte of zero would mean nine bytes or more, beyond either limit.
        if (at >= bytes.size() || bytes[at] == 0) return std::nullopt;
        const size_t length = std::countl_zero(bytes[at]) + 1;
        if (length > most || at + length > bytes.size()) return std::nullopt;
        // 1A has three leading zeros, so an identifier takes four bytes and keeps them whole. As a
        // size, 40 02 takes two bytes, and the mask 3F leaves 2.
        uint64_t value = keep_marker ? bytes[at] : bytes[at] & (0xFF >> length);
        for (size_t i = 1; i < length; ++i) value = value << 8 | bytes[at + i];
        at += length;
        return value;
    };
    const std::optional<uint64_t> id = number(4, true);
    const size_t id_length = at;
    const std::optional<uint64_t> size = id ? number(8, false) : std::nullopt;
    if (!size) return std::nullopt;
    return EbmlElementHeader{*id, *size, id_length, at};
}

}  // namespace kvx
