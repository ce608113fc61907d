/*
 * Decodes the fixed layout of 128 bytes into texts by moving one cursor over the fields in stored
 * order, so the reads cannot change places. A test of size and marker comes first, and bytes that
 * fail it yield a tag with empty fields. The text fields are ISO-8859-1 with trailing spaces
 * removed, while track and genre are single bytes turned into text.
 */
#include "metadata/id3/id3v1.h"

#include "metadata/id3/id3_text.h"

namespace kovix::codecs::id3 {
namespace {

constexpr size_t kFieldSize = 30;

// clang-format off
constexpr const char* kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal", "New Age",
    "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska",
    "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion",
    "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock",
    "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult",
    "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic",
    "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin",
    "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson",
    "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "Acapella", "Euro-House", "Dance Hall", "Goa", "Drum&Bass", "Club-House", "Hardcore", "Terror",
    "Indie", "BritPop", "Negerpunk", "PolskPunk", "Beat", "ChristianGangstaRap", "HeavyMetal", "BlackMetal",
    "Crossover", "ContemporaryChristian", "ChristianRock", "Merengue", "Salsa", "TrashMetal", "Anime", "JPop",
    "SynthPop",
};
// clang-format on

std::u16string widened(const std::string& ascii) {
    // Copies each char into one UTF-16 unit, which is right for ASCII alone; decimal digits and
    // the genre names qualify.
    return {ascii.begin(), ascii.end()};
}

std::u16string read_field(kvx::ByteCursor field) {
    std::u16string text = read_text(field, Encoding::kLatin1);
    // For an empty or blank text the search gives npos, and npos + 1 wraps to 0, so the erase
    // clears the whole text.
    text.erase(text.find_last_not_of(u' ') + 1);
    return text;
}

}  // namespace

bool V1Tag::is_tag(kvx::ByteSpan bytes) {
    return bytes.size() == kSize && bytes[0] == 'T' && bytes[1] == 'A' && bytes[2] == 'G';
}

V1Tag V1Tag::read(kvx::ByteSpan bytes) {
    V1Tag tag;
    if (!is_tag(bytes)) return tag;
    kvx::ByteCursor fields(bytes.subspan(3));
    tag.title = read_field(fields.child(kFieldSize));
    tag.artist = read_field(fields.child(kFieldSize));
    tag.album = read_field(fields.child(kFieldSize));
    tag.year = read_field(fields.child(4));
    const kvx::ByteSpan comment = fields.take(kFieldSize);
    tag.comment = read_field(kvx::ByteCursor(comment));
    // A zero in byte 28 followed by a nonzero byte 29 marks a track number: 0 and 7 give "7". The
    // comment text has then ended at that zero or earlier, so the track byte does not get into it.
    if (comment[kFieldSize - 2] == 0 && comment.back() != 0) tag.track = widened(std::to_string(comment.back()));
    const size_t genre = fields.u8();
    // The position in kGenres is the stored number, so entries must keep their places: 17 gives
    // "(17) Rock", and 255 lies beyond the table.
    tag.genre =
        widened(genre < std::size(kGenres) ? '(' + std::to_string(genre) + ") " + kGenres[genre] : "Unknown genre");
    return tag;
}

}  // namespace kovix::codecs::id3
