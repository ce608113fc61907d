/*
 * Builds small ID3 tags byte by byte, reads them back and compares attributes, cover and tag size
 * with known values. `frame` makes one frame, `tag` puts the tag header before a run of frames,
 * and `value` looks up one attribute of what `read_id3_metadata` returns. The second argument of
 * that call is the version 1 tag, empty where a test has none. The last test goes the other way
 * and compares the bytes of a written tag.
 */
#include <gtest/gtest.h>

#include "api/metadata.h"
#include "media/audio/id3_skipper.h"
#include "metadata/id3/id3_metadata.h"
#include "support/damage.h"

namespace kovix::codecs {
namespace {

using namespace std::string_literals;
using support::Bytes;

Bytes bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string frame(const std::string& id, const std::string& payload, char flags = 0) {
    // Only the lowest of the four size bytes is set, so a payload must stay below 128 bytes, where
    // the plain sizes of version 3 and the 7-bit size bytes of version 4 agree.
    return id + "\0\0\0"s + static_cast<char>(payload.size()) + '\0' + flags + payload;
}

Bytes tag(char version, int flags, const std::string& body) {
    return bytes("ID3"s + version + '\0' + static_cast<char>(flags) + "\0\0\0"s + static_cast<char>(body.size()) +
                 body);
}

std::u16string value(const Ref<Metadata>& metadata, const char* name) {
    const MetaAttribute* attribute = metadata ? metadata->attributes()->find(name) : nullptr;
    return attribute ? attribute->value() : u"none";
}

TEST(Id3, ReadsEveryEncodingBehindUnknownFrames) {
    for (const auto& [payload, text] : {std::pair{"\0caf\xE9"s, u"café"},
                                        {"\1\xFF\xFE\x3C\xD8\xB5\xDF"s, u"\U0001F3B5"},
                                        {"\1\xFE\xFF\0A"s, u"A"},
                                        {"\2\0A\0\0"s, u"A"},
                                        {"\3caf\xC3\xA9\0"s, u"café"},
                                        {"\4A"s, u"none"}})
        EXPECT_EQ(value(read_id3_metadata(tag(3, 0, frame("XYZ1", "x") + frame("TIT2", payload)), {}), "Title"), text);
    EXPECT_FALSE(read_id3_metadata(tag(2, 0, frame("TIT2", "\0A"s)), {}));
}

TEST(Id3, UndoesUnsynchronisationAndSkipsTheExtendedHeader) {
    // Behind 14 bytes of encoding, type and strings stand 6 bytes of image, FF 00 D8 FF 00 00.
    // Dropping one zero behind each FF leaves FF D8 FF 00, so the 20 bytes become 18, which is the
    // 0x12 that the version 4 frame states in front of its data.
    const std::string picture = "\0image/jpeg\0\3\0\xFF\0\xD8\xFF\0\0"s;
    std::string whole = frame("APIC", picture);
    whole[7] -= 2;  // version 3 counts the bytes as they were before
    for (const Bytes& file : {tag(3, 0xC0, "\0\0\0\6\0\0\0\0\0\0"s + whole),
                              tag(4, 0x40, "\0\0\0\6\1\0"s + frame("APIC", "\0\0\0\x12"s + picture, 3))}) {
        const Ref<Metadata> metadata = read_id3_metadata(file, {});
        ASSERT_TRUE(metadata);
        const MetaPicture* cover = metadata->pictures()->item(0);
        EXPECT_EQ(Bytes(cover->data(), cover->data() + cover->dataSize()), bytes("\xFF\xD8\xFF\0"s));
        for (const Bytes& copy : support::damaged_copies(file, 500)) read_id3_metadata(copy, {});
    }
}

TEST(Id3, AFooterEndsTheTagButHoldsNoFrame) {
    const std::string body = frame("TIT2", "\0new"s);
    Bytes file = tag(4, 0x10, body);
    const std::string footer = "3DI\4\0\x10\0\0\0"s + static_cast<char>(body.size());
    file.insert(file.end(), footer.begin(), footer.end());
    // 10 bytes of header, 14 of body and 10 of footer make 34; with the flag cleared the footer no
    // longer counts and 24 remain.
    EXPECT_EQ(kvx::id3v2_tag_size(file), file.size());
    file[5] = 0;
    EXPECT_EQ(kvx::id3v2_tag_size(file), file.size() - footer.size());
    file[5] = 0x10;
    EXPECT_EQ(value(read_id3_metadata(file, {}), "Title"), u"new");
}

TEST(Id3, Version1FillsInWhatVersion2Lacks) {
    // The fields have fixed places: 3 bytes of mark, 30 of title, 30 of artist, 63 zeros, then
    // track 7 and genre 17, 128 bytes in all.
    std::string v1 =
        "TAGold" + std::string(27, ' ') + "Zo\xEB" + std::string(27, ' ') + std::string(63, '\0') + "\7\x11";
    const Ref<Metadata> metadata =
        read_id3_metadata(tag(4, 0, frame("TIT2", "\0new"s) + frame("COMM", "\0engabout\0text"s)), bytes(v1));
    for (const auto& [name, text] : {std::pair{"Title", u"new"},
                                     {"LeadArtist", u"Zoë"},
                                     {"Comment", u"text"},
                                     {"TrackNum", u"7"},
                                     {"Genre", u"(17) Rock"},
                                     {"Album", u"none"}})
        EXPECT_EQ(value(metadata, name), text);
}

TEST(Id3, WritesEachKindOfFrame) {
    const Ref<Metadata> metadata = create_metadata();
    for (const char* name : {"Title", "title", "TrackNum", "PlayCounter", "UrlArtist", "Comment"})
        add_attribute(*metadata, name, u"7");
    // The second title and the play counter leave no frame behind.
    EXPECT_EQ(build_id3v2_tag(*metadata),
              tag(3, 0,
                  frame("TIT2", "\1\xFF\xFE\x37\0"s) + frame("TRCK", "\0\x37"s) + frame("WOAR", "7") +
                      frame("COMM", "\1XXX\xFF\xFE\0\0\xFF\xFE\x37\0\0\0"s)));
}

}  // namespace
}  // namespace kovix::codecs
