/*
 * Translates between ID3 tags and the public metadata object, with one table that pairs attribute
 * names with frame IDs for both directions. Reading walks the table and looks up a frame for each
 * row, falling back to an ID3v1 field; writing walks the attributes and looks up a row for each
 * name. Pictures bypass the table and follow the attributes in both directions.
 */
#include "metadata/id3/id3_metadata.h"

#include <algorithm>
#include <new>

#include "api/metadata.h"
#include "metadata/id3/id3v1.h"
#include "metadata/id3/id3v2.h"

namespace kovix::codecs {
namespace {

using namespace id3;

// `v1_field` points to the `V1Tag` member that holds the same information, and is null where ID3v1
// has no counterpart.
struct AttributeRow {
    std::string_view name;
    std::string_view frame_id;
    std::u16string V1Tag::*v1_field = nullptr;
};

// The order of the rows is the order in which attributes are added on reading. Names must be
// string literals, since `read_id3_metadata` passes `name.data()` on without a length.
constexpr AttributeRow kAttributes[] = {
    {"Comment", "COMM", &V1Tag::comment},
    {"InvolvedPeople", "IPLS"},
    {"PlayCounter", "PCNT"},
    {"Album", "TALB", &V1Tag::album},
    {"Composer", "TCOM"},
    {"Genre", "TCON", &V1Tag::genre},
    {"Copyright", "TCOP"},
    {"Date", "TDAT"},
    {"EncodedBy", "TENC"},
    {"Lyricist", "TEXT"},
    {"FileType", "TFLT"},
    {"Time", "TIME"},
    {"ContentGroup", "TIT1"},
    {"Title", "TIT2", &V1Tag::title},
    {"Subtitle", "TIT3"},
    {"Language", "TLAN"},
    {"MediaType", "TMED"},
    {"OrigAlbum", "TOAL"},
    {"OrigFileName", "TOFN"},
    {"OrigLyricist", "TOLY"},
    {"OrigArtist", "TOPE"},
    {"LeadArtist", "TPE1", &V1Tag::artist},
    {"AlbumArtist", "TPE2"},
    {"Conductor", "TPE3"},
    {"RemixArtist", "TPE4"},
    {"DiscNum", "TPOS"},
    {"Publisher", "TPUB"},
    {"TrackNum", "TRCK", &V1Tag::track},
    {"RecordingDates", "TRDA"},
    {"InternetRadioStation", "TRSN"},
    {"EncoderSettings", "TSSE"},
    {"Year", "TYER", &V1Tag::year},
    {"UnsyncedLyrics", "USLT"},
    {"UrlCommercialInfo", "WCOM"},
    {"UrlCopyright", "WCOP"},
    {"UrlAudioFile", "WOAF"},
    {"UrlArtist", "WOAR"},
    {"UrlAudioSource", "WOAS"},
    {"UrlRadioPage", "WORS"},
    {"UrlPayment", "WPAY"},
    {"UrlPublisher", "WPUB"},
    {"BeatsPerMinute", "TBPM"},
};

// The chain stops at the first setter that fails, and `add` comes last, so a half-filled picture
// never joins the list; the failure is thrown as `std::bad_alloc`.
void add_picture(Metadata& metadata, const Picture& picture) {
    const Ref<MetaPicture> item = create_meta_picture();
    const bool stored = item->setMimeType(picture.mime_type.c_str()) && item->setPictureType(picture.picture_type) &&
                        item->setDescription(picture.description.c_str()) &&
                        item->setData(picture.data.data(), static_cast<int>(picture.data.size())) &&
                        metadata.pictures()->add(item.get());
    if (!stored) throw std::bad_alloc();
}

std::u16string text_of(const char16_t* text) {
    return text ? text : u"";
}

}  // namespace

Ref<Metadata> read_id3_metadata(std::span<const uint8_t> v2_tag, std::span<const uint8_t> v1_tag) {
    const std::vector<Frame> frames = read_v2_tag(v2_tag);
    const V1Tag fields = V1Tag::read(v1_tag);
    const Ref<Metadata> metadata = create_metadata();
    for (const AttributeRow& row : kAttributes) {
        const auto frame = std::ranges::find(frames, row.frame_id, &Frame::id);
        // The first frame with the ID wins, and its presence decides, not its text: an empty TIT2
        // frame still hides an ID3v1 title, and the attribute is then left out.
        const std::u16string value = frame != frames.end() ? frame->text() : row.v1_field ? fields.*row.v1_field : u"";
        if (!value.empty()) add_attribute(*metadata, row.name.data(), value.c_str());
    }
    for (const Frame& frame : frames)
        if (const std::optional<Picture> picture = frame.picture()) add_picture(*metadata, *picture);
    // Tags that yield neither an attribute nor a picture give null instead of an empty object.
    return metadata->attributes()->count() + metadata->pictures()->count() > 0 ? metadata : nullptr;
}

std::vector<uint8_t> build_id3v2_tag(const Metadata& metadata) {
    std::vector<Frame> frames;
    for (int i = 0; i < metadata.attributes()->count(); ++i) {
        const MetaAttribute* attribute = metadata.attributes()->item(i);
        if (!attribute) continue;
        const auto row = std::ranges::find(kAttributes, std::string_view(attribute->name()), &AttributeRow::name);
        // An attribute whose name isn't in the table has no frame to go to and is dropped, as is
        // one for which `of_text` gives nothing.
        if (row == std::end(kAttributes)) continue;
        if (auto frame = Frame::of_text(row->frame_id, text_of(attribute->value())))
            frames.push_back(std::move(*frame));
    }
    for (int i = 0; i < metadata.pictures()->count(); ++i) {
        const MetaPicture* picture = metadata.pictures()->item(i);
        if (!picture) continue;
        frames.push_back(Frame::of_picture({picture->mimeType(),
                                            picture->pictureType(),
                                            text_of(picture->description()),
                                            {picture->data(), picture->data() + picture->dataSize()}}));
    }
    return write_v2_tag(frames);
}

}  // namespace kovix::codecs
