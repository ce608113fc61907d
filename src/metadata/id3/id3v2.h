// The ID3v2 tag at the start of a file: a list of frames. Versions 2.3 and 2.4 are read, and 2.3 is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "primitives/bitstream/byte_order.h"

namespace kovix::codecs::id3 {

inline constexpr std::string_view kPictureFrame = "APIC";

struct Picture {
    std::string mime_type;
    int picture_type = 0;
    std::u16string description;
    std::vector<uint8_t> data;
};

struct Frame {
    std::string id;
    std::vector<uint8_t> payload;  ///< without unsynchronisation and what the frame's flags add

    /// Nothing for an id that holds no text.
    static std::optional<Frame> of_text(std::string_view id, std::u16string_view text);
    static Frame of_picture(const Picture& picture);

    /// Of a text, URL, comment or lyrics frame; empty for the others.
    std::u16string text() const;
    /// Nothing unless this is a well-formed picture frame.
    std::optional<Picture> picture() const;
};

/// The frames of a tag, as far as they are sound. Compressed and encrypted ones are left out.
std::vector<Frame> read_v2_tag(kvx::ByteSpan tag);

/// Empty if the frames are too large for a tag.
std::vector<uint8_t> write_v2_tag(const std::vector<Frame>& frames);

}  // namespace kovix::codecs::id3
