// The ID3v1 tag: a few fields of fixed length in the last 128 bytes of a file.
#pragma once

#include <string>

#include "primitives/bitstream/byte_order.h"

namespace kovix::codecs::id3 {

struct V1Tag {
    static constexpr int kSize = 128;

    std::u16string title;
    std::u16string artist;
    std::u16string album;
    std::u16string year;
    std::u16string comment;
    std::u16string track;  ///< since ID3v1.1
    std::u16string genre;  ///< such as "(17) Rock"

    static bool is_tag(kvx::ByteSpan bytes);
    /// All fields stay empty if `bytes` are no tag.
    static V1Tag read(kvx::ByteSpan bytes);
};

}  // namespace kovix::codecs::id3
