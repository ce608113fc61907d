/*
 * Encodes each element as identifier, size and content, on top of the byte writer's big-endian
 * output; the typed writers differ only in how they choose the content's width.
 */
#include "containers/webm/ebml_writer.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace kovix::codecs::webm_file {
namespace {

// Gives 1 for 255, 2 for 256 and 0 for 0, which `uint_element` raises to its least width.
size_t byte_count(uint64_t value) {
    return (std::bit_width(value) + 7) / 8;
}

}  // namespace

void EbmlWriter::write_id(Id id) {
    be(static_cast<uint32_t>(id), byte_count(static_cast<uint32_t>(id)));
}

void EbmlWriter::write_size(uint64_t size, size_t least_width) {
    // A size with all bits set means unknown, so 126 takes one byte but 127 takes two.
    size_t width = least_width;
    while (width < sizeof size && size >= unknown_size(width)) ++width;
    write_fixed_size(size, width);
}

void EbmlWriter::binary_element(Id id, kvx::ByteSpan content, size_t least_size_width) {
    write_id(id);
    write_size(content.size(), least_size_width);
    append(content);
}

void EbmlWriter::string_element(Id id, std::string_view content) {
    binary_element(id, {reinterpret_cast<const uint8_t*>(content.data()), content.size()});
}

void EbmlWriter::uint_element(Id id, uint64_t value, size_t least_width) {
    const size_t width = std::max(byte_count(value), least_width);
    write_id(id);
    write_size(width);
    be(value, width);
}

void EbmlWriter::int_element(Id id, int64_t value) {
    // The sign bit has to survive: 127 and -128 take one byte, 128 takes two.
    size_t width = 1;
    while (width < sizeof value && (value >> (8 * width - 1)) != 0 && (value >> (8 * width - 1)) != -1) ++width;
    write_id(id);
    write_size(width);
    be(static_cast<uint64_t>(value), width);
}

void EbmlWriter::float_element(Id id, float value) {
    uint_element(id, std::bit_cast<uint32_t>(value), sizeof value);
}

void EbmlWriter::double_element(Id id, double value) {
    uint_element(id, std::bit_cast<uint64_t>(value), sizeof value);
}

void EbmlWriter::void_element(size_t size) {
    constexpr size_t kHeaderSize = 2;
    // `size` has to be at least 2, as the subtraction is unsigned.
    binary_element(Id::kVoid, std::vector<uint8_t>(size - kHeaderSize));
}

}  // namespace kovix::codecs::webm_file
