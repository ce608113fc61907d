/*
 * Converts between INFO sub-chunks and metadata attributes through one table, searched by id when
 * parsing and by attribute name when building. Texts are UTF-8 in the file and UTF-16 in the
 * metadata. Entries that the table lacks are dropped in both directions.
 */
#include "containers/wav/info_list.h"

#include <algorithm>
#include <string>

#include "api/metadata.h"
#include "containers/wav/wav_format.h"
#include "corvana/text.h"
#include "primitives/bitstream/byte_text.h"

namespace kovix::codecs::wav {
namespace {

struct InfoTag {
    std::string_view id;
    std::string_view attribute;
};

constexpr InfoTag kInfoTags[] = {
    {"IART", "LeadArtist"}, {"ICMT", "Comment"},   {"ICOP", "Copyright"}, {"ICRD", "Date"},     {"IGNR", "Genre"},
    {"INAM", "Title"},      {"IMED", "MediaType"}, {"IPRD", "Album"},     {"ITRK", "TrackNum"}, {"ISFT", "EncodedBy"},
};

}  // namespace

Ref<Metadata> parse_info_list(kvx::ByteSpan sub_chunks) {
    Ref<Metadata> metadata;
    for (kvx::ByteCursor bytes(sub_chunks); bytes.remaining() >= kChunkHeaderSize;) {
        const std::string_view id = kvx::as_text(bytes.take(kIdSize));
        const uint32_t size = bytes.le32();
        // A size that runs past the list is cut to the bytes that are there.
        const std::string_view text = kvx::as_text(bytes.take(std::min<size_t>(size, bytes.remaining())));
        bytes.skip(size % 2);
        if (text.empty()) continue;

        // Created before the id is looked up, so a list with only unknown ids gives metadata
        // without attributes rather than null.
        if (!metadata) metadata = create_metadata();
        const auto* tag = std::ranges::find(kInfoTags, id, &InfoTag::id);
        if (tag == std::end(kInfoTags)) continue;
        add_attribute(*metadata, std::string(tag->attribute).c_str(), toUtf16(text.substr(0, text.find('\0'))).c_str());
    }
    return metadata;
}

std::vector<uint8_t> build_info_list(const Metadata& metadata) {
    kvx::ByteWriter bytes;
    for (int index = 0; index < metadata.attributes()->count(); ++index) {
        const MetaAttribute* attribute = metadata.attributes()->item(index);
        if (!attribute) continue;
        const auto* tag = std::ranges::find(kInfoTags, std::string_view(attribute->name()), &InfoTag::attribute);
        if (tag == std::end(kInfoTags)) continue;

        const std::string text = toUtf8(attribute->value());
        // Pads the sub-chunk before this one: the text "ab" takes 8 + 3 = 11 bytes, so one byte is
        // added and the next header starts at 12. The size field counts the terminating zero but
        // not the pad.
        bytes.fill(bytes.size() % 2);
        write_chunk_header(bytes, tag->id, text.size() + 1);
        bytes.text(text);
        bytes.u8(0);
    }
    return bytes.release();
}

}  // namespace kovix::codecs::wav
