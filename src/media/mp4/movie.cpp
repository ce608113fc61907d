#include "media/mp4/movie.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <string>
#include <string_view>
#include <utility>

#include "media/core/track_info.h"
#include "media/mp4/box.h"
#include "media/mp4/macintosh_language.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx::mp4 {
namespace {

constexpr size_t kMaxTracks = 1024;

/// The bytes of the fields that follow the version and flags of a box whose times and durations take 32 bits in
/// version 0 and 64 in version 1.
struct VersionedFields {
    size_t version0;
    size_t version1;
};
constexpr VersionedFields kMovieHeaderFields{96, 108};  // 8.2.2
constexpr VersionedFields kTrackHeaderFields{80, 92};   // 8.3.2
constexpr VersionedFields kMediaHeaderFields{20, 32};   // 8.4.2

/// Passes over the fields that "mvhd", "tkhd" and "mdhd" begin with. A box whose size fits the fields of the other
/// version alone, as where a flipped bit changed its version, is read as that version.
FullBox skip_creation_times(ByteCursor& payload, VersionedFields fields) {
    FullBox box(payload);
    if (box.version == 1 && payload.remaining() == fields.version0) box.version = 0;
    if (box.version == 0 && payload.remaining() == fields.version1) box.version = 1;
    box.read_time(payload);
    box.read_time(payload);
    return box;
}

Timing parse_timing(ByteCursor& payload, VersionedFields fields) {
    const FullBox box = skip_creation_times(payload, fields);
    return {.time_scale = payload.be32(), .duration = box.read_time(payload)};
}

/// After mdhd's timing: a pad bit and three letters of five bits each, a letter's code less 0x60 (ISO/IEC 14496-12
/// 8.4.2). A value below 0x400 is a Macintosh language code of QuickTime. A box cut short before it tells none, and its
/// timing still holds.
std::string parse_language(ByteCursor& payload) {
    constexpr uint16_t kFirstPackedCode = 0x400;
    if (payload.remaining() < 2) return {};
    const uint16_t packed = payload.be16() & 0x7FFF;
    if (packed < kFirstPackedCode) return std::string(macintosh_language(packed));
    std::string letters;
    for (const int shift : {10, 5, 0}) letters += static_cast<char>(0x60 + (packed >> shift & 0x1F));
    return language_code(letters);
}

/// Of a table box whose entries fill it: the entries that it holds, where its count is below them, as a flipped bit
/// lowers it, since writers leave no entry behind their count. Else `stated`.
uint32_t count_of_whole_box(uint32_t stated, const ByteCursor& entries, size_t entry_size) {
    const size_t held = entries.remaining() / entry_size;
    return entries.remaining() % entry_size == 0 && held > stated && held <= UINT32_MAX ? static_cast<uint32_t>(held)
                                                                                        : stated;
}

/// A count beyond the box leaves `payload` overrun. With `whole_box`, a count below the entries that fill the box
/// counts them, as for tables of which an entry more than the count does no harm where the count was right: not for
/// the key samples, whose entries make key samples of others.
Table parse_table(ByteCursor& payload, size_t entry_size, bool whole_box = true) {
    const FullBox box(payload);
    uint32_t stated = payload.be32();
    if (whole_box) stated = count_of_whole_box(stated, payload, entry_size);
    // A count that runs past the box, as damage raises it, counts the entries that the box holds.
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(stated, payload.remaining() / entry_size));
    return {count, payload.child(count * entry_size)};
}

/// `whole_box` tells that the box's size was kept, not cut to what holds it: a count beyond its sizes then counts them.
void parse_sample_sizes(ByteCursor& payload, SampleTables& tables, bool whole_box) {
    const FullBox box(payload);
    tables.constant_size = payload.be32();
    tables.sample_count = payload.be32();
    // A size for every sample follows only where they differ (8.7.3.2). A box that holds as many sizes, of which some
    // differ from the one that it gives all, had that one from damage.
    if (tables.constant_size != 0 && tables.sample_count > 0 &&
        payload.remaining() == size_t{tables.sample_count} * 4) {
        ByteCursor sizes = payload;
        bool differ = false;
        for (uint32_t n = 0; n < tables.sample_count && !differ; ++n) differ = sizes.be32() != tables.constant_size;
        if (differ) tables.constant_size = 0;
    }
    if (tables.constant_size == 0) {
        tables.sample_count = count_of_whole_box(tables.sample_count, payload, 4);
        // A count beyond the sizes that fill a box whose size holds, as damage raises it, counts them, as the other
        // tables' counts do.
        if (whole_box && payload.remaining() % 4 == 0 && tables.sample_count > payload.remaining() / 4)
            tables.sample_count = static_cast<uint32_t>(payload.remaining() / 4);
        tables.sizes = payload.child(size_t{tables.sample_count} * 4);
    }
}

/// The compact form of "stsz": a field size, then a size of that many bits for each sample. A field size that the
/// standard doesn't list leaves the track without samples.
void parse_compact_sample_sizes(ByteCursor& payload, SampleTables& tables) {
    const FullBox box(payload);
    payload.skip(3);  // reserved
    const int field_size = payload.u8();
    const uint32_t count = payload.be32();
    if (field_size != 4 && field_size != 8 && field_size != 16) return;
    tables.constant_size = 0;
    tables.sample_count = count;
    tables.size_bits = field_size;
    tables.sizes = payload.child((size_t{count} * static_cast<size_t>(field_size) + 7) / 8);
}

void parse_chunk_offsets(ByteCursor& payload, size_t entry_size, SampleTables& tables) {
    const Table offsets = parse_table(payload, entry_size);
    if (offsets.count == 0) return;
    tables.chunk_offsets = offsets;
    tables.chunk_offset_size = entry_size;
}

/// Boxes that a box of a track holds (ISO/IEC 14496-12 8.3 to 8.7), and it alone; a QuickTime media information box
/// holds a handler reference too.
std::span<const uint32_t> kinds_of(uint32_t parent_type) {
    static constexpr uint32_t kTrack[] = {fourcc("tkhd"), fourcc("tref"), fourcc("edts"), fourcc("mdia")};
    static constexpr uint32_t kMedia[] = {fourcc("mdhd"), fourcc("minf")};
    static constexpr uint32_t kMediaInformation[] = {fourcc("vmhd"), fourcc("smhd"), fourcc("hmhd"),
                                                     fourcc("nmhd"), fourcc("dinf"), fourcc("stbl")};
    switch (parent_type) {
        case fourcc("trak"): return kTrack;
        case fourcc("mdia"): return kMedia;
        case fourcc("minf"): return kMediaInformation;
        default: return {};
    }
}

/// The boxes that a sample table holds (8.5 to 8.7, 8.9), which follow one another in it.
constexpr uint32_t kSampleTableBoxes[] = {
    fourcc("stsd"), fourcc("stts"), fourcc("ctts"), fourcc("cslg"), fourcc("stss"), fourcc("stsh"), fourcc("sdtp"),
    fourcc("stsc"), fourcc("stsz"), fourcc("stz2"), fourcc("stco"), fourcc("co64"), fourcc("stps"), fourcc("padb"),
    fourcc("sbgp"), fourcc("sgpd"), fourcc("subs"), fourcc("saiz"), fourcc("saio")};

/// The boxes of a box of a track of type `parent_type` that one whose type a flipped bit changed may be, where what it
/// holds tells which: an edit box, and the tables of a sample table.
std::span<const uint32_t> renamable_of(uint32_t parent_type) {
    static constexpr uint32_t kTrack[] = {fourcc("edts")};
    static constexpr uint32_t kTables[] = {fourcc("stts"), fourcc("ctts"), fourcc("stss"), fourcc("stsc"),
                                           fourcc("stsz"), fourcc("stz2"), fourcc("stco"), fourcc("co64")};
    switch (parent_type) {
        case fourcc("trak"): return kTrack;
        case fourcc("stbl"): return kTables;
        default: return {};
    }
}

/// As `for_each_box` over the boxes of `parent`, a box of the track of type `parent_type`, and names in
/// `track.damaged_box` the innermost box that can't be read. A box whose type a flipped bit changed is visited as the
/// box that it holds.
template <typename Visit>
bool for_each_track_box(uint32_t parent_type, ByteCursor parent, TrackBox& track, Visit visit) {
    BoxPlace visiting;
    const bool read = for_each_box(
        parent,
        [&](uint32_t stated_type, ByteCursor& payload) {
            const BoxPlace box = visiting;
            const uint32_t type = unflipped_type(stated_type, payload.rest(), renamable_of(parent_type));
            if (type == fourcc("stbl")) track.sample_table_at = box.header;
            const bool read = visit(type, payload) && !payload.overrun();
            if (!read && track.damaged_box == 0) {
                track.damaged_box = type;
                track.damaged_box_at = box.header;
            }
            return read;
        },
        &track.oversized_box, kinds_of(parent_type), &visiting,
        parent_type == fourcc("stbl") ? std::span<const uint32_t>(kSampleTableBoxes) : std::span<const uint32_t>());
    if (!read && track.damaged_box == 0) track.damaged_box = parent_type;
    return read;
}

bool parse_sample_table(ByteCursor stbl, TrackBox& track) {
    SampleTables& tables = track.tables;
    return for_each_track_box(fourcc("stbl"), stbl, track, [&](uint32_t stated_type, ByteCursor& payload) {
        const auto has_read = [&](uint32_t kind) { return std::ranges::count(tables.read_boxes, kind) > 0; };
        // A table holds one of each; a second table of decoding times, where no composition offsets came, is the
        // composition offsets that a flipped bit of their type made one (8.6.1.2, 8.6.1.3).
        const uint32_t type = stated_type == fourcc("stts") && has_read(fourcc("stts")) && !has_read(fourcc("ctts"))
                                  ? fourcc("ctts")
                                  : stated_type;
        const uint32_t usual_type = type == fourcc("stz2")   ? fourcc("stsz")
                                    : type == fourcc("co64") ? fourcc("stco")
                                                             : type;
        tables.read_boxes.push_back(usual_type);
        switch (type) {
            case fourcc("stts"): tables.time_to_sample = parse_table(payload, 8); break;
            case fourcc("ctts"): tables.composition_offsets = parse_table(payload, 8); break;
            case fourcc("stss"): tables.sync_samples = parse_table(payload, 4, false); break;
            case fourcc("stsc"): tables.sample_to_chunk = parse_table(payload, 12); break;
            case fourcc("stsz"): parse_sample_sizes(payload, tables, track.oversized_box.type != fourcc("stsz")); break;
            case fourcc("stz2"): parse_compact_sample_sizes(payload, tables); break;
            case fourcc("stco"): parse_chunk_offsets(payload, 4, tables); break;
            case fourcc("co64"): parse_chunk_offsets(payload, 8, tables); break;
            case fourcc("stsd"): {
                std::optional<std::vector<SampleEntry>> entries =
                    parse_sample_descriptions(payload, track.kind == MediaKind::kVideo);
                if (!entries) return false;
                track.entries = std::move(*entries);
                track.entry = track.entries.front();
            }
        }
        return true;
    });
}

bool parse_media_information(ByteCursor minf, TrackBox& track) {
    return for_each_track_box(fourcc("minf"), minf, track, [&](uint32_t type, ByteCursor& payload) {
        if (type == fourcc("vmhd")) track.kind = MediaKind::kVideo;
        if (type == fourcc("smhd")) track.kind = MediaKind::kSound;
        return type != fourcc("stbl") || parse_sample_table(payload, track);
    });
}

/// The kind of media that a handler reference names (8.4.3).
MediaKind parse_handler(ByteCursor& hdlr) {
    const FullBox box(hdlr);
    hdlr.skip(4);  // pre_defined
    const uint32_t handler_type = hdlr.be32();
    return handler_type == fourcc("vide")   ? MediaKind::kVideo
           : handler_type == fourcc("soun") ? MediaKind::kSound
                                            : MediaKind::kOther;
}

bool parse_media(ByteCursor mdia, TrackBox& track) {
    MediaKind handled = MediaKind::kOther;
    const bool read = for_each_track_box(fourcc("mdia"), mdia, track, [&](uint32_t type, ByteCursor& payload) {
        if (type == fourcc("mdhd")) {
            track.timing = parse_timing(payload, kMediaHeaderFields);
            track.language = parse_language(payload);
        }
        if (type == fourcc("hdlr")) handled = parse_handler(payload);
        // The sample descriptions are read as entries of the handler's kind, where a media header after them would
        // tell it too late.
        if (type == fourcc("minf") && track.kind == MediaKind::kOther) track.kind = handled;
        return type != fourcc("minf") || parse_media_information(payload, track);
    });
    // The media header agrees with the handler; where damage took it, the handler tells the kind.
    if (track.kind == MediaKind::kOther) track.kind = handled;
    return read;
}

/// The references of a track to others (8.3.3), as to its timecode, tell nothing that reading it needs: damage that
/// leaves them unreadable costs them alone.
void parse_track_references(ByteCursor tref, TrackBox& track) {
    for_each_box(tref, [&](uint32_t type, ByteCursor& payload) {
        if (type == fourcc("dpnd") && !payload.empty()) track.depends_on_track_id = payload.be32();
        return true;
    });
}

/// Reads the entries up to the first that presents media. An edit at another rate than 1 is taken for one at 1. Where
/// a later edit presents media too, the track plays on to its end from the first: its pieces are not put together.
std::optional<Edit> parse_edit_list(ByteCursor& elst) {
    constexpr int64_t kEmpty = -1;
    const FullBox box(elst);
    std::optional<Edit> first;
    Edit edit;
    for (uint32_t count = elst.be32(); count > 0 && !elst.overrun(); --count) {
        const uint64_t duration = box.version == 1 ? elst.be64() : elst.be32();
        const int64_t media_time =
            box.version == 1 ? static_cast<int64_t>(elst.be64()) : static_cast<int32_t>(elst.be32());
        elst.skip(4);  // media_rate_integer, media_rate_fraction
        if (elst.overrun()) break;
        if (media_time == kEmpty) {
            edit.delay += duration;
        } else if (first) {
            first->duration = 0;
            break;
        } else {
            edit.media_time = media_time;
            edit.duration = duration;
            first = edit;
        }
    }
    return first;
}

bool parse_track_boxes(ByteCursor trak, TrackBox& track, bool& has_media) {
    return for_each_track_box(fourcc("trak"), trak, track, [&](uint32_t type, ByteCursor& payload) {
        has_media = has_media || type == fourcc("mdia");
        if (type == fourcc("tkhd")) {
            constexpr uint32_t kTrackEnabled = 0x000001;
            const FullBox box = skip_creation_times(payload, kTrackHeaderFields);
            track.track_enabled = box.has(kTrackEnabled);
            track.track_id = payload.be32();
            // A header cut short after the track's number leaves the pictures as they are.
            ByteCursor rest = payload;
            rest.skip(4);         // reserved
            box.read_time(rest);  // duration
            rest.skip(16);        // reserved, layer, alternate_group, volume, reserved
            DisplayMatrix matrix;
            for (int32_t& value : matrix.values) value = static_cast<int32_t>(rest.be32());
            if (!rest.overrun()) track.matrix = matrix;
        }
        if (type == fourcc("tref")) parse_track_references(payload, track);
        if (type == fourcc("edts")) {
            // An edit list whose size damage changed ends where its count of edits does, with the edit box.
            constexpr uint32_t kEditBoxes[] = {fourcc("elst")};
            for_each_box(
                payload,
                [&](uint32_t child, ByteCursor& elst) {
                    if (unflipped_type(child, elst.rest(), kEditBoxes) == fourcc("elst"))
                        track.edit = parse_edit_list(elst);
                    return true;
                },
                nullptr, {}, nullptr, kEditBoxes);
        }
        return type != fourcc("mdia") || parse_media(payload, track);
    });
}

/// The kind of media that the handler reference (8.4.3) among a track's bytes names, where damage to the boxes
/// before it or around it kept the parse from it: the handler type follows the box's type, version, flags and
/// pre_defined. Where damage took the handler's type too, the media information header (8.4.5) that follows it tells.
MediaKind kind_named_among(ByteSpan trak) {
    constexpr size_t kToHandlerType = 12;
    for (size_t at = 0; at + kToHandlerType + 4 <= trak.size(); ++at) {
        if (load_be<uint32_t>(&trak[at]) != fourcc("hdlr")) continue;
        const uint32_t handler_type = load_be<uint32_t>(&trak[at + kToHandlerType]);
        if (handler_type == fourcc("vide")) return MediaKind::kVideo;
        if (handler_type == fourcc("soun")) return MediaKind::kSound;
    }
    for (size_t at = 0; at + 4 <= trak.size(); ++at) {
        if (load_be<uint32_t>(&trak[at]) == fourcc("vmhd")) return MediaKind::kVideo;
        if (load_be<uint32_t>(&trak[at]) == fourcc("smhd")) return MediaKind::kSound;
    }
    return MediaKind::kOther;
}

bool parse_track(ByteCursor trak, TrackBox& track) {
    const ByteSpan bytes = trak.rest();
    bool has_media = false;
    const bool read = parse_track_boxes(trak, track, has_media);
    // Every track holds its media (8.4.1).
    if (read && !has_media && track.damaged_box == 0) {
        track.damaged_box = fourcc("mdia");
        track.lacks_media = true;
    }
    // A track that damage cut short is known by its kind all the same, so that a job that wants it fails by the damage.
    const bool cut_short = track.damaged_box != 0 || track.oversized_box.header != nullptr;
    if (cut_short && track.kind == MediaKind::kOther) track.kind = kind_named_among(bytes);
    return read;
}

/// The boxes that a movie extends box holds (8.8.2, 8.8.3, 8.8.13), among which one whose size damage changed ends
/// where the next begins.
constexpr uint32_t kMovieExtendsBoxes[] = {fourcc("mehd"), fourcc("trex"), fourcc("leva")};

bool parse_movie_extends(ByteCursor mvex, std::vector<TrackExtends>& extends) {
    return for_each_box(
        mvex,
        [&](uint32_t type, ByteCursor& payload) {
            if (type != fourcc("trex")) return true;
            const FullBox box(payload);
            const uint32_t track_id = payload.be32();
            payload.skip(4);  // default_sample_description_index
            extends.push_back(
                {track_id, {.duration = payload.be32(), .size = payload.be32(), .flags = payload.be32()}});
            return extends.size() <= kMaxTracks;
        },
        nullptr, kMovieExtendsBoxes);
}

/// The priming, padding and length of a sound track, in its ticks, as some encoders state them where they write no edit
/// list: in the movie's user data, the item "----" of the list "ilst" in "meta", named "iTunSMPB" in the domain
/// "com.apple.iTunes", whose text holds hexadecimal words of which the second, third and fourth are these.
struct Gapless {
    uint64_t priming = 0;
    uint64_t padding = 0;
    uint64_t length = 0;
};

std::string text_of(ByteCursor& payload) {
    const ByteSpan bytes = payload.take(payload.remaining());
    return {bytes.begin(), bytes.end()};
}

std::optional<Gapless> parse_gapless_text(std::string_view text) {
    std::array<uint64_t, 4> words{};
    for (uint64_t& word : words) {
        const size_t at = text.find_first_not_of(' ');
        if (at == std::string_view::npos) return std::nullopt;
        text.remove_prefix(at);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), word, 16);
        if (error != std::errc{}) return std::nullopt;
        text.remove_prefix(static_cast<size_t>(end - text.data()));
    }
    return Gapless{.priming = words[1], .padding = words[2], .length = words[3]};
}

std::optional<Gapless> parse_gapless_item(ByteCursor item) {
    std::string mean, name, data;
    for_each_box(item, [&](uint32_t type, ByteCursor& payload) {
        // "mean" and "name" begin with a version and flags, "data" with a type and a locale.
        const size_t header = type == fourcc("data") ? 8 : 4;
        if (payload.remaining() < header) return true;
        payload.skip(header);
        if (type == fourcc("mean")) mean = text_of(payload);
        if (type == fourcc("name")) name = text_of(payload);
        if (type == fourcc("data")) data = text_of(payload);
        return true;
    });
    if (mean != "com.apple.iTunes" || name != "iTunSMPB") return std::nullopt;
    return parse_gapless_text(data);
}

std::optional<Gapless> parse_user_data(ByteCursor udta) {
    std::optional<Gapless> found;
    for_each_box(udta, [&](uint32_t type, ByteCursor& meta) {
        if (type != fourcc("meta")) return true;
        // ISO/IEC 14496-12 8.11.1 makes "meta" a full box; QuickTime's holds its boxes from the start.
        if (meta.remaining() >= 4 && load_be<uint32_t>(meta.rest().data()) == 0) meta.skip(4);
        for_each_box(meta, [&](uint32_t list, ByteCursor& ilst) {
            if (list != fourcc("ilst")) return true;
            for_each_box(ilst, [&](uint32_t item, ByteCursor& payload) {
                if (item == fourcc("----") && !found) found = parse_gapless_item(payload.child(payload.remaining()));
                return true;
            });
            return true;
        });
        return true;
    });
    return found;
}

/// Gives the first sound track without an edit list the edit that the statement makes: its priming a lead-in, and
/// its length what plays. Words that don't fit within the track's media are no such statement, and are left alone.
void apply_gapless(const Gapless& gapless, Movie& movie) {
    const auto sound = std::ranges::find(movie.tracks, MediaKind::kSound, &TrackBox::kind);
    if (sound == movie.tracks.end() || sound->edit || sound->timing.time_scale == 0) return;
    const uint64_t media = sound->timing.duration;
    if (gapless.length == 0 || gapless.priming > media || gapless.length > media - gapless.priming) return;
    const double movie_ticks = static_cast<double>(gapless.length) * movie.timing.time_scale / sound->timing.time_scale;
    // No file lasts 2^53 ticks, beyond which no double counts them.
    constexpr double kMostTicks = 0x1p53;
    if (movie_ticks >= kMostTicks || static_cast<double>(gapless.priming) >= kMostTicks) return;
    sound->edit = Edit{.media_time = static_cast<int64_t>(gapless.priming),
                       .duration = static_cast<uint64_t>(movie_ticks + 0.5),
                       .is_noted = true};
}

/// The boxes that only the movie box holds (ISO/IEC 14496-12 8.2 to 8.8): such a box within a track's tells that the
/// track's size is damaged, and the movie's next box begins with it.
constexpr uint32_t kMovieBoxes[] = {fourcc("mvhd"), fourcc("trak"), fourcc("mvex")};

/// The boxes that a movie box holds (8.2.1).
constexpr uint32_t kMovieChildren[] = {fourcc("mvhd"), fourcc("trak"), fourcc("mvex"), fourcc("udta")};

/// Whether a box of the movie box of a type that it doesn't hold is a track whose type damage changed: a track opens
/// with its track header (8.3.2), which no other box of the movie box holds.
bool is_renamed_track(uint32_t type, ByteSpan payload) {
    constexpr auto& kHeld = kMovieChildren;
    return std::ranges::find(kHeld, type) == std::end(kHeld) && payload.size() >= BoxHeader::kSize &&
           load_be<uint32_t>(payload.data() + 4) == fourcc("tkhd");
}

}  // namespace

uint32_t SampleTables::missing_box() const {
    for (const uint32_t type : {fourcc("stsd"), fourcc("stts"), fourcc("stsc"), fourcc("stsz"), fourcc("stco")})
        if (std::ranges::find(read_boxes, type) == read_boxes.end()) return type;
    return 0;
}

std::optional<Movie> parse_movie(ByteSpan moov) {
    Movie movie;
    std::optional<Gapless> gapless;
    ByteCursor boxes(moov);
    // QuickTime may end a list of boxes with four zero bytes.
    while (boxes.remaining() >= BoxHeader::kSize) {
        const uint8_t* const at = boxes.rest().data();
        std::optional<BoxHeader> header = read_box_header(boxes, kMovieChildren);
        if (!header) return std::nullopt;
        if (holds_boxes_only(header->type) && boxes.rest().data() - at == BoxHeader::kSize)
            header->payload_size = mended_list_size(boxes.rest(), header->payload_size, kMovieChildren);
        if (boxes.rest().data() - at == BoxHeader::kSize && !holds_boxes_only(header->type)) {
            header->payload_size = mended_fields_size(header->type, boxes.rest(), header->payload_size);
            header->payload_size = mended_fields_end(boxes.rest(), header->payload_size, kMovieChildren);
        }
        // A box whose size runs past the movie box ends with it; a track's box also where the next one begins.
        if (header->payload_size > boxes.remaining() && !movie.oversized_box.header)
            movie.oversized_box = {header->type, at};
        ByteSpan bytes = boxes.rest().first(std::min<uint64_t>(header->payload_size, boxes.remaining()));
        // A flipped bit in a track's type would lose the track, where it costs nothing.
        const uint32_t type = is_renamed_track(header->type, bytes) ? fourcc("trak") : header->type;
        if (type == fourcc("trak")) bytes = bytes.first(extent_before(bytes, kMovieBoxes));
        boxes.skip(bytes.size());
        ByteCursor payload(bytes);
        switch (type) {
            case fourcc("mvhd"):
                movie.timing = parse_timing(payload, kMovieHeaderFields);
                // No writer counts the movie's time finer than in nanoseconds: 2^31 ticks a second or more are damage
                // (a flipped top bit), which would shrink every edit's duration to nothing, and count none.
                if (movie.timing.time_scale > INT32_MAX) movie.timing.time_scale = 0;
                {
                    // rate, volume, reserved, matrix, pre_defined
                    constexpr size_t kBeforeNextTrack = 4 + 2 + 10 + 36 + 24;
                    ByteCursor rest = payload;
                    rest.skip(kBeforeNextTrack);
                    const uint32_t next_track_id = rest.be32();
                    if (!rest.overrun()) movie.next_track_id = next_track_id;
                }
                break;
            case fourcc("mvex"):
                movie.has_movie_extends = true;
                if (!parse_movie_extends(payload, movie.extends)) return std::nullopt;
                break;
            // A box that only the movie extends box holds, among the movie's own, stands behind one whose size damage
            // shrank, as to its header alone: it is that box's.
            case fourcc("mehd"):
            case fourcc("trex"):
            case fourcc("leva"):
                if (!parse_movie_extends(ByteCursor(ByteSpan(at, bytes.data() + bytes.size())), movie.extends))
                    return std::nullopt;
                continue;
            case fourcc("udta"): gapless = parse_user_data(payload.child(payload.remaining())); continue;
            case fourcc("trak"): {
                if (movie.tracks.size() >= kMaxTracks) return std::nullopt;
                // A track that can't be read costs only itself: what its tables had given is dropped.
                TrackBox& track = movie.tracks.emplace_back();
                if (!parse_track(payload, track)) track.tables = {};
                continue;
            }
            default: continue;
        }
        if (payload.overrun()) return std::nullopt;
    }
    if (gapless) apply_gapless(*gapless, movie);
    return movie;
}

}  // namespace kvx::mp4
