/*
 * Finds the tags around an MPEG audio stream and narrows the view until they lie outside it.
 * `attach` opens the view at the inner stream's position, and `readTags` cuts the leading ID3v2
 * tag, then a trailing ID3v1 tag, then whatever `tagAtEnd` recognises, one tag at a time. The
 * view's start and size are the shared state: `readAt` counts positions from the current start, so
 * each `reframe` changes what later reads and size checks mean.
 */
#include "metadata/id3/id3_filter.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "api/stream_reader.h"
#include "media/audio/id3_skipper.h"
#include "metadata/id3/id3v1.h"
#include "primitives/bitstream/byte_order.h"

namespace kovix::codecs {
namespace {

// Testing `at` first keeps the unsigned subtraction from wrapping; text that doesn't fit in the
// bytes left is simply not there.
bool has_text(std::span<const uint8_t> bytes, size_t at, std::string_view text) {
    return at <= bytes.size() && text.size() <= bytes.size() - at &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

/// APEv2: a 32-byte footer "APETAGEX" ends the tag, and states its size without the header of 32 bytes that a flag
/// tells of.
constexpr size_t kApeFooterSize = 32;
constexpr uint32_t kApeHasHeader = 1u << 31;
/// Lyrics3 v2 ends with six decimal digits that count the tag's bytes up to them, and "LYRICS200"; Lyrics3 v1 ends
/// with "LYRICSEND", at most 5100 bytes of lyrics behind "LYRICSBEGIN".
constexpr std::string_view kLyricsBegin = "LYRICSBEGIN", kLyrics2End = "LYRICS200", kLyrics1End = "LYRICSEND";
constexpr size_t kLyrics2SizeDigits = 6;
constexpr size_t kMostLyrics1Bytes = 5100;

}  // namespace

// `bytes` ends up with just what was read, nothing if the seek fails, so callers test its size or
// use `has_text`. Each call replaces `shortfall_`.
int ID3Filter::readAt(int64_t position, size_t count, std::vector<uint8_t>& bytes) {
    StreamReader reader(inner());
    bytes.resize(count);
    const size_t filled = reader.seek(start() + position) ? reader.readWithoutLookAhead(bytes) : 0;
    bytes.resize(filled);
    shortfall_ = reader.shortfall();
    return reader.errorOr(CodecError::Success);
}

int ID3Filter::readTags() {
    if (const int error = readAt(0, kvx::kId3v2HeaderSize, leading_tag_)) return error;
    const auto declared = static_cast<int64_t>(kvx::id3v2_tag_size(leading_tag_));
    if (declared > size() && size() >= 0) {
        cut_tag_ = "The stream ends within the ID3v2 tag that opens it, " + std::to_string(size()) + " of the " +
                   std::to_string(declared) + " bytes that its header gives it: it is cut.";
    }
    // The first read took only the header, to learn the size; this one takes the whole tag. A tag
    // longer than the view is read as zero bytes, which empties `leading_tag_` and leaves the
    // start where it was.
    if (const int error = readAt(0, declared <= size() ? declared : 0, leading_tag_)) return error;
    const auto leading = std::ssize(leading_tag_);
    reframe(start() + leading, size() < 0 ? -1 : size() - leading);

    // An unknown size, -1, also returns here, as the end of such a stream can't be located.
    if (size() < id3::V1Tag::kSize) return CodecError::Success;
    if (const int error = readAt(size() - id3::V1Tag::kSize, id3::V1Tag::kSize, trailing_tag_)) return error;
    if (!id3::V1Tag::is_tag(trailing_tag_)) trailing_tag_.clear();
    reframe(start(), size() - std::ssize(trailing_tag_));
    // Tags may be stacked in any order, so the search starts over at the new end after each one.
    // Every tag found has a size above 0, so the view shrinks each time and the loop ends.
    for (;;) {
        int64_t tag = 0;
        if (const int error = tagAtEnd(tag)) return error;
        if (tag == 0) return CodecError::Success;
        reframe(start(), size() - tag);
    }
}

int ID3Filter::tagAtEnd(int64_t& tag) {
    tag = 0;
    // The few bytes that end each kind of tag, and then the bytes that begin it, where those tell its size.
    std::vector<uint8_t> bytes;
    const int64_t ending = std::min<int64_t>(size(), kApeFooterSize);
    if (const int error = readAt(size() - ending, static_cast<size_t>(ending), bytes)) return error;
    if (bytes.size() == kApeFooterSize && has_text(bytes, 0, "APETAGEX")) return apeTagAtEnd(bytes, tag);
    // An ID3v2 tag at the end of a file has a footer, which is its header with "3DI" for "ID3" (ID3v2.4.0 3.4).
    if (bytes.size() >= kvx::kId3v2HeaderSize && has_text(bytes, bytes.size() - kvx::kId3v2HeaderSize, "3DI"))
        return id3v2TagAtEnd(bytes, tag);
    const size_t end_size = kLyrics2End.size();
    if (bytes.size() >= kLyrics2SizeDigits + end_size && has_text(bytes, bytes.size() - end_size, kLyrics2End))
        return lyrics2TagAtEnd(bytes, tag);
    // The `min` keeps the offset from wrapping when the view has fewer than nine bytes; `has_text`
    // then fails.
    if (has_text(bytes, bytes.size() - std::min(bytes.size(), kLyrics1End.size()), kLyrics1End))
        return lyrics1TagAtEnd(tag);
    return CodecError::Success;
}

// Guards against audio that merely resembles a tag's ending. `whole` must not exceed `size()`,
// which callers check first; without a match `tag` keeps the 0 that `tagAtEnd` gave it.
int ID3Filter::confirmedTag(int64_t whole, std::string_view opening, int64_t& tag) {
    std::vector<uint8_t> begun;
    if (const int error = readAt(size() - whole, opening.size(), begun)) return error;
    if (has_text(begun, 0, opening)) tag = whole;
    return CodecError::Success;
}

int ID3Filter::apeTagAtEnd(std::span<const uint8_t> footer, int64_t& tag) {
    const uint32_t version = kvx::load_le<uint32_t>(footer.data() + 8);
    const auto declared = static_cast<int64_t>(kvx::load_le<uint32_t>(footer.data() + 12));
    const bool has_header = kvx::load_le<uint32_t>(footer.data() + 20) & kApeHasHeader;
    // The declared size covers the items and the footer but not the header: 200 declared bytes
    // with a header make 232. The sum is 64-bit, so a large 32-bit size can't wrap it.
    const int64_t whole = declared + (has_header ? 32 : 0);
    if ((version != 1000 && version != 2000) || declared < static_cast<int64_t>(kApeFooterSize) || whole > size())
        return CodecError::Success;
    if (has_header) return confirmedTag(whole, "APETAGEX", tag);
    tag = whole;
    return CodecError::Success;
}

int ID3Filter::id3v2TagAtEnd(std::span<const uint8_t> ending, int64_t& tag) {
    std::vector<uint8_t> header(ending.end() - kvx::kId3v2HeaderSize, ending.end());
    // Restores the header's spelling in a copy, so that `id3v2_tag_size` can read the footer as a
    // header.
    header[0] = 'I', header[1] = 'D', header[2] = '3';
    const auto whole = static_cast<int64_t>(kvx::id3v2_tag_size(header));
    if ((header[5] & kvx::kId3v2FooterFlag) == 0 || whole > size()) return CodecError::Success;
    return confirmedTag(whole, "ID3", tag);
}

int ID3Filter::lyrics2TagAtEnd(std::span<const uint8_t> ending, int64_t& tag) {
    const size_t end_size = kLyrics2End.size();
    int64_t counted = 0;
    // For "000123LYRICS200", `counted` becomes 123 and the whole tag 123 + 6 + 9 = 138 bytes.
    // Anything but a digit means no tag.
    for (size_t at = ending.size() - end_size - kLyrics2SizeDigits; at < ending.size() - end_size; ++at) {
        if (ending[at] < '0' || ending[at] > '9') return CodecError::Success;
        counted = 10 * counted + (ending[at] - '0');
    }
    const int64_t whole = counted + static_cast<int64_t>(kLyrics2SizeDigits + end_size);
    if (whole > size()) return CodecError::Success;
    std::vector<uint8_t> bytes;
    if (const int error = readAt(size() - whole, static_cast<size_t>(whole), bytes)) return error;
    if (has_text(bytes, 0, kLyricsBegin)) tag = whole;
    return CodecError::Success;
}

int ID3Filter::lyrics1TagAtEnd(int64_t& tag) {
    // Version 1 states no size, so the opening is searched for in the last 11 + 5100 + 9 = 5120
    // bytes, or in the whole view if that is shorter. Found at index 5000 of 5120, it gives a tag
    // of 120 bytes.
    const int64_t most = std::min<int64_t>(size(), kLyricsBegin.size() + kMostLyrics1Bytes + kLyrics1End.size());
    std::vector<uint8_t> bytes;
    if (const int error = readAt(size() - most, static_cast<size_t>(most), bytes)) return error;
    const auto begin = std::search(bytes.begin(), bytes.end(), kLyricsBegin.begin(), kLyricsBegin.end());
    if (begin != bytes.end()) tag = std::ssize(bytes) - (begin - bytes.begin());
    return CodecError::Success;
}

int ID3Filter::attach() {
    const int64_t position = inner().position(), inner_size = inner().size();
    reframe(position, inner_size < 0 ? -1 : inner_size - position);
    if (const int error = readTags()) return error;
    // Reading the tags moved the inner stream, so it's put back at the first byte of the narrowed
    // view.
    return seek(0) ? CodecError::Success : CodecError::StreamSeek;
}

}  // namespace kovix::codecs
