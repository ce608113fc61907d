/*
 * Translates metadata to and from comment strings. Attribute names and field names are mapped
 * through one table, in both directions, and a name without a row passes unchanged. A picture is
 * laid out as a binary block, turned into Base64 and stored under a field name of its own; reading
 * takes the same steps backwards. picture_comment and read_picture must therefore agree on the
 * order and width of the block's fields.
 */
#include "metadata/vorbis/vorbis_comments.h"

#include <algorithm>
#include <new>
#include <optional>

#include "api/metadata.h"
#include "base/text.h"
#include "corvana/text.h"
#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_writer.h"

namespace kovix::codecs {
namespace {

using kvx::ByteSpan;

struct CommentName {
    std::string_view attribute, field;
};

// The table is searched from either side, and the first match wins, so a name should stand once in
// each column. Attributes are compared exactly, fields without regard to case.
constexpr CommentName vorbis_comment_names[] = {
    {"Comment", "COMMENT"},
    {"Popularimeter", "RATING"},
    {"Album", "ALBUM"},
    {"Composer", "COMPOSER"},
    {"Genre", "GENRE"},
    {"Copyright", "COPYRIGHT"},
    {"Date", "DATE"},
    {"EncodedBy", "ENCODER"},
    {"Lyricist", "LYRICIST"},
    {"Title", "TITLE"},
    {"Subtitle", "SUBTITLE"},
    {"OrigAlbum", "ORIGINAL ALBUM"},
    {"OrigLyricist", "ORIGINAL LYRICIST"},
    {"OrigArtist", "ORIGINAL ARTIST"},
    {"LeadArtist", "ARTIST"},
    {"AlbumArtist", "ALBUM ARTIST"},
    {"Conductor", "CONDUCTOR"},
    {"DiscNum", "DISCNUMBER"},
    {"Publisher", "ORGANIZATION"},
    {"TrackNum", "TRACKNUMBER"},
    {"Year", "YEAR"},
    {"UnsyncedLyrics", "LYRICS"},
    {"BeatsPerMinute", "BPM"},
};

constexpr std::string_view kPictureField = "METADATA_BLOCK_PICTURE";
/// Width, height, colour depth and palette size, which may be 0.
constexpr size_t kPictureGeometrySize = 16;
constexpr std::string_view kBase64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// Field names are case-insensitive ASCII (Vorbis I 5.2.1).
bool is_field(std::string_view field, std::string_view name) {
    return string_equal_ignoring_ascii_case(field, name);
}

/// A name that the table lacks stays as it is.
std::string field_of(std::string_view attribute) {
    const auto* row = std::ranges::find(vorbis_comment_names, attribute, &CommentName::attribute);
    return std::string(row == std::end(vorbis_comment_names) ? attribute : row->field);
}

std::string attribute_of(std::string_view field) {
    const auto* row = std::ranges::find_if(vorbis_comment_names,
                                           [&](const CommentName& names) { return is_field(field, names.field); });
    return std::string(row == std::end(vorbis_comment_names) ? field : row->attribute);
}

// RFC 4648
std::string to_base64(ByteSpan bytes) {
    std::string text;
    for (kvx::BitReader bits(bytes); bits.bits_left() > 0;) text += kBase64Digits[bits.read(6)];
    // size() is unsigned, so negating it wraps, and the remainder is the number of digits missing
    // from a group of four: 2 digits get 2 signs, 3 get 1 and 4 get none.
    return text.append(-text.size() % 4, '=');
}

std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
    kvx::BitWriter bits;
    for (const char digit : text.substr(0, text.find('='))) {
        const size_t value = kBase64Digits.find(digit);
        if (value == std::string_view::npos) return std::nullopt;
        bits.write(static_cast<uint32_t>(value), 6);
    }
    // Drops the bits that do not fill a byte: "TQ" gives 12 bits, cut to 8, which is the single
    // byte 0x4D.
    bits.rewind(bits.position() / 8 * 8);
    return bits.to_vector();
}

std::string picture_comment(const MetaPicture& picture) {
    kvx::ByteWriter block;
    block.be32(picture.pictureType());
    for (const std::string& text :
         {std::string(picture.mimeType() ? picture.mimeType() : ""), toUtf8(picture.description())}) {
        block.be32(text.size());
        block.text(text);
    }
    block.fill(kPictureGeometrySize);
    block.be32(picture.dataSize());
    block.append({picture.data(), static_cast<size_t>(picture.dataSize())});
    return std::string(kPictureField) + "=" + to_base64(block.bytes());
}

void read_picture(ByteSpan bytes, Metadata& metadata) {
    kvx::ByteCursor block(bytes);
    const auto type = static_cast<int>(block.be32());
    // Each length is read just before the bytes it counts. The comma separates two declarations
    // evaluated in order, so the MIME type is taken before the description's length is read.
    const ByteSpan mime_type = block.take(block.be32()), description = block.take(block.be32());
    block.skip(kPictureGeometrySize);
    const ByteSpan data = block.take(block.be32());
    // Nothing has been added to the metadata yet, so a block that ends early leaves it unchanged.
    if (block.overrun()) return;

    const Ref<MetaPicture> picture = create_meta_picture();
    picture->setPictureType(type);
    // The chain stops at the first failure and adds the picture last, so one that is half filled
    // does not reach the list.
    const bool stored = picture->setMimeType(std::string(mime_type.begin(), mime_type.end()).c_str()) &&
                        picture->setDescription(toUtf16(std::string(description.begin(), description.end())).c_str()) &&
                        picture->setData(data.data(), static_cast<int>(data.size())) &&
                        metadata.pictures()->add(picture.get());
    // A picture without data may be refused in silence; any other failure counts as a lack of
    // memory.
    if (!stored && !data.empty()) throw std::bad_alloc();
}

}  // namespace

std::vector<std::string> write_vorbis_comments(const Metadata& metadata) {
    std::vector<std::string> comments;
    for (int i = 0; const MetaAttribute* attribute = metadata.attributes()->item(i); ++i) {
        const std::string field = field_of(attribute->name() ? attribute->name() : "");
        // A nameless attribute is written as its value alone, without a separator.
        comments.push_back((field.empty() ? field : field + "=") + toUtf8(attribute->value()));
    }
    for (int i = 0; const MetaPicture* picture = metadata.pictures()->item(i); ++i)
        if (picture->dataSize() > 0) comments.push_back(picture_comment(*picture));
    return comments;
}

void read_vorbis_comment(std::string_view comment, Metadata& metadata) {
    const size_t separator = comment.find('=');
    // The split is at the first sign, so "COMMENT=a=b" has the value "a=b", while "=x", "TITLE="
    // and "TITLE" are dropped.
    if (separator == 0 || separator == std::string_view::npos || separator + 1 == comment.size()) return;
    const std::string_view field = comment.substr(0, separator), value = comment.substr(separator + 1);
    if (!is_field(field, kPictureField)) {
        add_attribute(metadata, attribute_of(field).c_str(), toUtf16(value).c_str());
    } else if (const auto block = from_base64(value)) {
        read_picture(*block, metadata);
    }
}

}  // namespace kovix::codecs
