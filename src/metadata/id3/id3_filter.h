// Shows an MPEG audio file without its tags, so that no reader takes their bytes for frames.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/stream_window.h"

namespace kovix::codecs {

/// A view of a stream that can seek, from the first byte behind the ID3v2 tag to the first of the tags that end it:
/// ID3v1, and before it, in any order, APEv2, Lyrics3 and ID3v2 tags that the ends of files carry.
class ID3Filter final : public StreamWindow {
public:
    explicit ID3Filter(Stream& inner) : StreamWindow(inner, 0, -1) {}

    /// Reads the tags of the file that begins where the inner stream stands. Gives a `CodecError`.
    int attach();

    /// The bytes of the ID3v2 and of the ID3v1 tag; empty where there is none.
    std::span<const uint8_t> leadingTag() const { return leading_tag_; }
    std::span<const uint8_t> trailingTag() const { return trailing_tag_; }
    /// Where the stream gave out while the tags were read (see `StreamReader::shortfall`).
    const std::string& shortfall() const { return shortfall_; }
    /// Where the ID3v2 tag that opens the stream gives itself more bytes than the stream has, that it is cut; else
    /// empty. Such a tag is no tag to the view, since damage to its size may have made it so long.
    const std::string& cutTag() const { return cut_tag_; }

private:
    int readTags();
    /// The size of the tag that ends the view, into `tag`, 0 where none does. Gives a `CodecError`.
    int tagAtEnd(int64_t& tag);
    /// Of each kind of tag, from the bytes that end the view.
    int apeTagAtEnd(std::span<const uint8_t> footer, int64_t& tag);
    int id3v2TagAtEnd(std::span<const uint8_t> ending, int64_t& tag);
    int lyrics2TagAtEnd(std::span<const uint8_t> ending, int64_t& tag);
    int lyrics1TagAtEnd(int64_t& tag);
    /// A tag of `whole` bytes where the view holds `opening` at its start.
    int confirmedTag(int64_t whole, std::string_view opening, int64_t& tag);
    int readAt(int64_t position, size_t count, std::vector<uint8_t>& bytes);

    std::vector<uint8_t> leading_tag_;
    std::vector<uint8_t> trailing_tag_;
    std::string shortfall_;
    std::string cut_tag_;
};

}  // namespace kovix::codecs
