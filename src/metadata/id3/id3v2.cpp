/*
 * Converts between the bytes of a tag and a list of frames whose payloads are plain content.
 * Reading checks the header, undoes unsynchronisation at the level the version prescribes, steps
 * over an extended header and then splits the body into frames until one is unsound. Frame's own
 * methods interpret or build a payload, with kind_of deciding which layout an id has. Writing sums
 * the frame sizes first, because the header holds the total.
 */
#include "metadata/id3/id3v2.h"

#include <algorithm>

#include "media/audio/id3_skipper.h"
#include "metadata/id3/id3_text.h"

namespace kovix::codecs::id3 {
namespace {

using kvx::ByteCursor;
using kvx::ByteSpan;
using kvx::ByteWriter;
using kvx::kId3v2HeaderSize;

constexpr size_t kFrameHeaderSize = 10;
// The header stores the size as four digits of seven bits, so 28 bits are the limit: 268,435,455
// bytes.
constexpr size_t kMaxTagBody = (1 << 28) - 1;
constexpr std::string_view kUnknownLanguage = "XXX";

// In the tag's flags.
constexpr uint8_t kUnsynchronised = 0x80;
constexpr uint8_t kExtendedHeader = 0x40;

/// Where a version has the flags that change a frame's content.
struct FrameFlags {
    // These are masks for the 16-bit flags of a frame header. A mask of 0 means that the version
    // lacks the flag, so its test fails for any frame.
    uint16_t unreadable;  ///< compression and encryption
    uint16_t grouping;
    uint16_t unsynchronised;
    uint16_t data_length;
};
constexpr FrameFlags kVersion3Flags = {0xC0, 0x20, 0, 0};
constexpr FrameFlags kVersion4Flags = {0x0C, 0x40, 0x02, 0x01};

/// The text frames that hold numbers or codes, for which ISO-8859-1 is prescribed.
constexpr std::string_view kLatin1Frames[] = {"TBPM", "TDAT", "TDEN", "TDLY", "TDOR", "TDRC", "TDRL",
                                              "TDTG", "TFLT", "TIME", "TKEY", "TLAN", "TLEN", "TMED",
                                              "TORY", "TPOS", "TRCK", "TSIZ", "TSRC", "TYER"};

enum class Kind { kText, kUrl, kComment, kOther };

Kind kind_of(std::string_view id) {
    // TXXX and WXXX are set apart because a description precedes their value, which the plain text
    // and URL layouts have no place for.
    if ((id.starts_with('T') && id != "TXXX") || id == "IPLS") return Kind::kText;
    if (id.starts_with('W') && id != "WXXX") return Kind::kUrl;
    return id == "COMM" || id == "USLT" ? Kind::kComment : Kind::kOther;
}

bool is_frame_id(ByteSpan id) {
    return std::ranges::all_of(id, [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

std::optional<Encoding> read_encoding(ByteCursor& bytes) {
    const auto encoding = static_cast<Encoding>(bytes.u8());
    return encoding <= Encoding::kUtf8 ? std::optional(encoding) : std::nullopt;
}

/// A size in four bytes of seven bits.
size_t read_synchsafe(ByteCursor& bytes) {
    size_t size = 0;
    // The bytes 00 00 02 01 give 2 * 128 + 1 = 257. The top bit of each byte is masked off.
    for (const uint8_t digit : bytes.take(4)) size = size << 7 | (digit & 0x7F);
    return size;
}

/// Drops the zero that unsynchronisation has put behind each FF.
std::vector<uint8_t> content_of(ByteSpan bytes, bool unsynchronised) {
    std::vector<uint8_t> content(bytes.begin(), bytes.end());
    if (!unsynchronised) return content;
    size_t size = 0;
    // The test looks at the source and not at the output, so FF 00 00 becomes FF 00: the second
    // zero follows a zero and stays.
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != 0 || i == 0 || bytes[i - 1] != 0xFF) content[size++] = bytes[i];
    content.resize(size);
    return content;
}

std::vector<Frame> read_frames(ByteCursor bytes, int version, bool all_unsynchronised) {
    const FrameFlags& meaning = version == 3 ? kVersion3Flags : kVersion4Flags;
    std::vector<Frame> frames;
    while (bytes.remaining() >= kFrameHeaderSize) {
        const ByteSpan id = bytes.take(4);
        const size_t size = version == 3 ? bytes.be32() : read_synchsafe(bytes);
        const uint16_t flags = bytes.be16();
        ByteCursor frame = bytes.child(size);
        // Zero padding fails the id test and ends the walk. An unsound frame ends it too, as the
        // next header is found through this frame's size.
        if (!is_frame_id(id) || frame.overrun()) break;
        // The extra fields stand before the content in this order and are no part of the payload.
        if (flags & meaning.grouping) frame.skip(1);
        if (flags & meaning.data_length) frame.skip(4);
        if (frame.empty() || (flags & meaning.unreadable)) continue;
        frames.push_back({std::string(id.begin(), id.end()),
                          content_of(frame.rest(), all_unsynchronised || (flags & meaning.unsynchronised))});
    }
    return frames;
}

}  // namespace

std::optional<Frame> Frame::of_text(std::string_view id, std::u16string_view text) {
    const Kind kind = kind_of(id);
    if (kind == Kind::kOther || (kind == Kind::kUrl && (text.empty() || !fits_latin1(text)))) return std::nullopt;
    // A listed id still gets UTF-16 if its text does not fit ISO-8859-1; text and comment ids
    // outside the list get UTF-16 even for plain ASCII.
    const bool narrow = kind == Kind::kUrl || (std::ranges::count(kLatin1Frames, id) > 0 && fits_latin1(text));
    const Encoding encoding = narrow ? Encoding::kLatin1 : Encoding::kUtf16WithMark;

    ByteWriter payload;
    if (kind != Kind::kUrl) payload.u8(static_cast<uint8_t>(encoding));
    if (kind == Kind::kComment) {
        payload.text(kUnknownLanguage);
        // Even an empty description needs its terminator, or text() would take the comment itself
        // for the description.
        write_text(payload, u"", encoding, true);  // the description
    }
    write_text(payload, text, encoding, kind == Kind::kComment);
    return Frame{std::string(id), payload.release()};
}

Frame Frame::of_picture(const Picture& picture) {
    ByteWriter payload;
    payload.u8(static_cast<uint8_t>(Encoding::kUtf16WithMark));
    payload.text(picture.mime_type);
    payload.u8(0);
    payload.u8(static_cast<uint8_t>(picture.picture_type));
    write_text(payload, picture.description, Encoding::kUtf16WithMark, true);
    payload.append(picture.data);
    return {std::string(kPictureFrame), payload.release()};
}

std::u16string Frame::text() const {
    const Kind kind = kind_of(id);
    ByteCursor bytes(payload);
    const std::optional<Encoding> encoding = kind == Kind::kUrl ? Encoding::kLatin1 : read_encoding(bytes);
    if (kind == Kind::kOther || !encoding) return {};
    if (kind == Kind::kComment) {
        bytes.skip(kUnknownLanguage.size());
        // The result is dropped; the call serves to move the cursor to the text proper.
        read_text(bytes, *encoding);  // the description
    }
    return read_text(bytes, *encoding);
}

std::optional<Picture> Frame::picture() const {
    ByteCursor bytes(payload);
    const std::optional<Encoding> encoding = read_encoding(bytes);
    if (id != kPictureFrame || !encoding) return std::nullopt;
    Picture picture;
    while (const uint8_t character = bytes.u8()) picture.mime_type += static_cast<char>(character);
    picture.picture_type = bytes.u8();
    picture.description = read_text(bytes, *encoding);
    if (bytes.overrun()) return std::nullopt;
    picture.data = content_of(bytes.rest(), false);
    return picture;
}

std::vector<Frame> read_v2_tag(ByteSpan tag) {
    const size_t size = kvx::id3v2_tag_size(tag);
    if (size == 0) return {};
    const int version = tag[3];
    const uint8_t flags = tag[5];
    if (version != 3 && version != 4) return {};
    const size_t footer = flags & kvx::kId3v2FooterFlag ? kId3v2HeaderSize : 0;
    // A tag cut short is read as far as its bytes go; read_frames then stops at the frame that
    // does not fit.
    const size_t end = std::min(size - footer, tag.size());

    // Version 3 unsynchronises the tag as a whole, version 4 each frame's content.
    const bool unsynchronised = flags & kUnsynchronised;
    const std::vector<uint8_t> body =
        content_of(tag.first(end).subspan(kId3v2HeaderSize), unsynchronised && version == 3);
    ByteCursor bytes(body);
    // Version 3 leaves the four size bytes out of the extended header's size, and version 4 counts
    // them: a version 4 size of 6 leaves 2 bytes to skip.
    if (flags & kExtendedHeader) bytes.skip(version == 3 ? bytes.be32() : read_synchsafe(bytes) - 4);
    return read_frames(bytes, version, unsynchronised && version == 4);
}

std::vector<uint8_t> write_v2_tag(const std::vector<Frame>& frames) {
    size_t body_size = 0;
    for (const Frame& frame : frames) body_size += kFrameHeaderSize + frame.payload.size();
    if (body_size > kMaxTagBody) return {};

    ByteWriter tag;
    tag.text("ID3");
    tag.u8(3);    // version
    tag.fill(2);  // revision and flags
    // A size of 257 is written as 00 00 02 01, the form that read_synchsafe takes apart.
    for (int shift = 21; shift >= 0; shift -= 7) tag.u8(body_size >> shift & 0x7F);
    for (const Frame& frame : frames) {
        tag.text(frame.id);
        tag.be32(static_cast<uint32_t>(frame.payload.size()));
        tag.be16(0);  // flags
        tag.append(frame.payload);
    }
    return tag.release();
}

}  // namespace kovix::codecs::id3
