// Steps over the ID3v2 tag that may open an elementary audio stream, however the input is cut into pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kvx {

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
