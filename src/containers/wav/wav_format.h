// A RIFF WAVE file is "RIFF", a size and "WAVE", and then chunks: a four-letter id, a size, the payload, and a pad byte
// after an odd one. "fmt " describes the samples, "fact" counts them, "data" holds them and "LIST" may hold tags.
// All numbers are little-endian.
#pragma once

#include <cstdint>
#include <string_view>

#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_writer.h"

namespace kovix::codecs::wav {

inline constexpr size_t kIdSize = 4;
inline constexpr size_t kChunkHeaderSize = 8;

enum class FormatTag : uint16_t { kNone = 0, kPcm = 1, kFloat = 3, kAlaw = 6, kMulaw = 7, kG726 = 0x45 };

/// The fields with which every "fmt " chunk begins.
struct Format {
    static constexpr size_t kSize = 16;

    FormatTag tag = FormatTag::kNone;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t bytes_per_second = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;

    /// Whether a block is one sample of every channel.
    bool hasConstantFrames() const {
        return tag == FormatTag::kPcm || tag == FormatTag::kFloat || tag == FormatTag::kAlaw ||
               tag == FormatTag::kMulaw;
    }

    uint64_t framesIn(uint64_t data_bytes) const {
        return hasConstantFrames() ? data_bytes / block_align : data_bytes * sample_rate / bytes_per_second;
    }

    static Format read(kvx::ByteCursor& bytes) {
        return {FormatTag{bytes.le16()}, bytes.le16(), bytes.le32(), bytes.le32(), bytes.le16(), bytes.le16()};
    }

    void write(kvx::ByteWriter& bytes) const {
        bytes.le16(static_cast<uint16_t>(tag));
        bytes.le16(channels);
        bytes.le32(sample_rate);
        bytes.le32(bytes_per_second);
        bytes.le16(block_align);
        bytes.le16(bits_per_sample);
    }
};

inline void write_chunk_header(kvx::ByteWriter& bytes, std::string_view id, uint64_t payload_size) {
    bytes.text(id);
    bytes.le32(static_cast<uint32_t>(payload_size));
}

}  // namespace kovix::codecs::wav
