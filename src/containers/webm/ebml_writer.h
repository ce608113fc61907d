// Builds EBML elements (RFC 8794) in memory.
#pragma once

#include <webm/id.h>

#include <cstdint>
#include <string_view>

#include "primitives/bitstream/byte_writer.h"

namespace kovix::codecs::webm_file {

using webm::Id;

class EbmlWriter : public kvx::ByteWriter {
public:
    /// The size of an element whose end is not known yet, in a field of `width` bytes.
    static constexpr uint64_t unknown_size(size_t width) { return (uint64_t{1} << 7 * width) - 1; }

    void write_id(Id id);
    /// In `least_width` bytes if it fits there, else in as few as it needs.
    void write_size(uint64_t size, size_t least_width = 1);
    /// In exactly `width` bytes.
    void write_fixed_size(uint64_t size, size_t width) { be(size | uint64_t{1} << 7 * width, width); }

    void binary_element(Id id, kvx::ByteSpan content, size_t least_size_width = 1);
    void string_element(Id id, std::string_view content);
    void uint_element(Id id, uint64_t value, size_t least_width = 1);
    /// In as few bytes as hold it in two's complement.
    void int_element(Id id, int64_t value);
    void float_element(Id id, float value);
    void double_element(Id id, double value);
    /// Holds the place of `size` bytes, up to 128, that are written later.
    void void_element(size_t size);

    /// An element whose children `fill(EbmlWriter&)` writes.
    template <typename Fill>
    void master_element(Id id, size_t least_size_width, Fill fill) {
        EbmlWriter children;
        fill(children);
        binary_element(id, children.bytes(), least_size_width);
    }
};

}  // namespace kovix::codecs::webm_file
