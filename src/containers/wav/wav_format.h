// A RIFF WAVE file is "RIFF", a size and "WAVE", and then chunks: a four-letter id, a size, the payload, and a pad byte
// after an odd one. "fmt " describes the samples, "fact" counts them, "data" holds them and "LIST" may hold tags.
// All numbers are little-endian.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_writer.h"

namespace kovix::codecs::wav {

inline constexpr size_t kIdSize = 4;
inline constexpr size_t kChunkHeaderSize = 8;

enum class FormatTag : uint16_t {
    kNone = 0,
    kPcm = 1,
    kFloat = 3,
    kAlaw = 6,
    kMulaw = 7,
    kG726 = 0x45,
    kExtensible = 0xFFFE,  ///< WAVE_FORMAT_EXTENSIBLE: the coding is named by the extension's GUID.
};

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

/// What follows the fields of `Format` in a WAVE_FORMAT_EXTENSIBLE "fmt " chunk, after its 16-bit size (cbSize): the
/// bits that carry the signal, the speakers as a dwChannelMask and the coding as a SubFormat GUID.
struct Extension {
    static constexpr uint16_t kSize = 22;
    /// The payload of a "fmt " chunk that holds it.
    static constexpr size_t kFormatChunkSize = Format::kSize + sizeof(uint16_t) + kSize;
    /// Bytes 2 to 15 of the GUID of every registered format tag, whose first two bytes are the tag itself:
    /// {000000TT-0000-0010-8000-00AA00389B71}, the first three fields little-endian.
    static constexpr std::array<uint8_t, 14> kGuidSuffix = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

    uint16_t valid_bits = 0;
    uint32_t channel_mask = 0;
    FormatTag coding = FormatTag::kNone;

    /// From the byte after `Format`. None when it is cut short or its GUID is not one of a format tag.
    static std::optional<Extension> read(kvx::ByteCursor& bytes) {
        if (bytes.le16() < kSize) return {};
        Extension extension;
        extension.valid_bits = bytes.le16();
        extension.channel_mask = bytes.le32();
        extension.coding = FormatTag{bytes.le16()};
        const kvx::ByteSpan suffix = bytes.take(kGuidSuffix.size());
        if (bytes.overrun() || !std::ranges::equal(suffix, kGuidSuffix)) return {};
        return extension;
    }

    void write(kvx::ByteWriter& bytes) const {
        bytes.le16(kSize);
        bytes.le16(valid_bits);
        bytes.le32(channel_mask);
        bytes.le16(static_cast<uint16_t>(coding));
        bytes.append(kGuidSuffix);
    }
};

inline void write_chunk_header(kvx::ByteWriter& bytes, std::string_view id, uint64_t payload_size) {
    bytes.text(id);
    bytes.le32(static_cast<uint32_t>(payload_size));
}

}  // namespace kovix::codecs::wav
