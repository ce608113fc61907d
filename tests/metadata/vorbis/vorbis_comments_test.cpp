#include <gtest/gtest.h>

#include "api/metadata.h"
#include "metadata/vorbis/vorbis_comments.h"

namespace kovix::codecs {
namespace {

// Writers differ in the case of the names they give the fields ("title", "Title", "TITLE"); each is the same field.
TEST(VorbisComments, FieldNamesAreTheSameInAnyCase) {
    const Ref<Metadata> metadata = create_metadata();
    for (const char* comment : {"title=One", "Artist=Two", "ALBUM=Three", "tracknumber=4", "label=Five"})
        read_vorbis_comment(comment, *metadata);
    const auto value = [&](const char* name) {
        const MetaAttribute* attribute = metadata->attributes()->find(name);
        return attribute ? std::u16string(attribute->value()) : u"none";
    };
    EXPECT_EQ(value("Title"), u"One");
    EXPECT_EQ(value("LeadArtist"), u"Two");
    EXPECT_EQ(value("Album"), u"Three");
    EXPECT_EQ(value("TrackNum"), u"4");
    // A field that has no attribute of its own keeps its name.
    EXPECT_EQ(value("label"), u"Five");
    EXPECT_EQ(write_vorbis_comments(*metadata),
              (std::vector<std::string>{"TITLE=One", "ARTIST=Two", "ALBUM=Three", "TRACKNUMBER=4", "label=Five"}));
}

}  // namespace
}  // namespace kovix::codecs
