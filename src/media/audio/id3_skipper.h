// Steps over the ID3v2 tag that may open an elementary audio stream, however the input is cut into pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kvx {

inline constexpr size_t kId3v2HeaderSize = 10;
/// In the header's flags: a copy of the header ends the tag (ID3v2.4.0 3.1, 3.4).
inline constexpr uint8_t kId3v2FooterFlag = 0x10;

/// An ID3v1 tag is the last 128 bytes of a stream, and begins "TAG".
inline constexpr size_t kId3v1Size = 128;

/// Whether `bytes` begin with an ID3v1 tag, whole.
inline bool begins_id3v1_tag(std::span<const uint8_t> bytes) {
    return bytes.size() >= kId3v1Size && bytes[0] == 'T' && bytes[1] == 'A' && bytes[2] == 'G';
}

/// The size of the whole ID3v2 tag, footer included, that `bytes` (at least kId3v2HeaderSize of them) begin with, or
/// 0 if they begin none.
size_t id3v2_tag_size(std::span<const uint8_t> bytes);

class Id3Skipper {
public:
    /// How many of the leading bytes of `input` belong to the tag; the caller drops them. Nothing while the start of
    /// the stream is too short to tell whether there is a tag.
    std::optional<size_t> tag_bytes(std::span<const uint8_t> input);

private:
    bool checked_ = false;
    size_t bytes_to_skip_ = 0;
};

}  // namespace kvx
