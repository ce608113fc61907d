#include "media/mp4/mp4_splitter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <string>

#include "media/audio/aac/decoder/played_format.h"
#include "media/audio/aac/headers/syntax_elements.h"
#include "media/h264/avc_configuration.h"
#include "media/mp4/box.h"
#include "media/mp4/chunk_offsets.h"
#include "media/mp4/field_pairs.h"
#include "media/mp4/fragment.h"
#include "media/mp4/track_description.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/bitstream/byte_text.h"

namespace kvx {
namespace {

struct FileBox {
    uint32_t type = 0;
    uint64_t payload_offset = 0;
    uint64_t payload_size = 0;  ///< No more than the file holds
    uint64_t stated_size = 0;   ///< As its header states it, which a cut file doesn't hold

    uint64_t end() const { return payload_offset + payload_size; }
};

/// The header of the box at `offset` and where its payload starts: `kEndOfStream` when the file ends before the header
/// does, `kInvalidStream` when the header is damaged.
Status read_box_header_at(DataReader& reader, uint64_t file_size, uint64_t offset, mp4::BoxHeader& header,
                          uint64_t& payload_offset) {
    if (offset >= file_size) return Status::kEndOfStream;
    std::vector<uint8_t> bytes;
    KVX_TRY(read_at(reader, offset, std::min<uint64_t>(mp4::BoxHeader::kLargeSize, file_size - offset), bytes));
    ByteCursor cursor(bytes);
    const std::optional<mp4::BoxHeader> read = mp4::read_box_header(cursor);
    if (!read) return cursor.overrun() ? Status::kEndOfStream : Status::kInvalidStream;
    header = *read;
    payload_offset = offset + cursor.position();
    if (header.open_ended) header.payload_size = file_size - payload_offset;
    return Status::kOk;
}

/// The pictures that the edit presents: those from its start up to its end, the second field of a pair with the first.
uint64_t presented_pictures(const TrackIndex& index, const mp4::EditedTiming& edit) {
    return static_cast<uint64_t>(std::ranges::count_if(index.entries(), [&](const IndexEntry& entry) {
        return !entry.joins_previous && (!edit.start || entry.presentation_time >= *edit.start) &&
               (!edit.end || entry.presentation_time < *edit.end);
    }));
}

/// Where a box without a size ends: with the file, as the last box does (ISO/IEC 14496-12 4.2), or before a box in it
/// that only a file holds, as the media data behind a movie box whose size damage cleared, or that runs past the
/// file. Found by the boxes' headers, so that such a box costs no memory beyond that of its own boxes.
constexpr uint32_t kFileLevel[] = {fourcc("mdat"), fourcc("moov"), fourcc("moof"), fourcc("mfra"),
                                   fourcc("ftyp"), fourcc("styp"), fourcc("sidx")};

uint64_t end_of_open_box(DataReader& reader, uint64_t payload) {
    const uint64_t file_size = reader.GetSize();
    uint64_t at = payload;
    while (at < file_size) {
        mp4::BoxHeader header;
        uint64_t inner = 0;
        if (read_box_header_at(reader, file_size, at, header, inner) != Status::kOk || header.open_ended ||
            std::ranges::find(kFileLevel, header.type) != std::end(kFileLevel) ||
            header.payload_size > file_size - inner)
            break;
        at = inner + header.payload_size;
    }
    return std::min(at, file_size);
}

/// Whether the file ends at `at`, or a box that only a file holds begins there.
bool file_level_box_at(DataReader& reader, uint64_t at) {
    const uint64_t file_size = reader.GetSize();
    mp4::BoxHeader header;
    uint64_t payload = 0;
    return at == file_size || (read_box_header_at(reader, file_size, at, header, payload) == Status::kOk &&
                               std::ranges::find(kFileLevel, header.type) != std::end(kFileLevel));
}

/// Whether the box at `at` is one that a file holds behind its movie box: one that only a file holds, or a filler.
bool file_box_at(DataReader& reader, uint64_t at) {
    constexpr uint32_t kFillers[] = {fourcc("free"), fourcc("skip"), fourcc("wide")};
    const uint64_t file_size = reader.GetSize();
    mp4::BoxHeader header;
    uint64_t payload = 0;
    return at == file_size || (read_box_header_at(reader, file_size, at, header, payload) == Status::kOk &&
                               (std::ranges::find(kFileLevel, header.type) != std::end(kFileLevel) ||
                                std::ranges::find(kFillers, header.type) != std::end(kFillers)));
}

/// The payload size of a movie box whose `stated` one ends where no box of the file begins: where its boxes, one
/// after the other, reach a box that only a file holds short of that end, as where damage doubled the size, up to it;
/// where they end a flipped bit of its size away, at the end of the file or where a box of it begins, that one; else,
/// for a size that damage shrank, the first end of them at the end of the file or where a box that only a file holds
/// begins, as where damage halved the size. A size that a flipped bit enlarged may run past the file.
uint64_t unflipped_movie_size(DataReader& reader, uint64_t payload, uint64_t stated) {
    const uint64_t file_size = reader.GetSize();
    if (file_box_at(reader, payload + stated)) return stated;
    const auto a_bit_from_stated = [&](uint64_t size) {
        return std::has_single_bit((size + mp4::BoxHeader::kSize) ^ (stated + mp4::BoxHeader::kSize));
    };
    std::optional<uint64_t> ending;
    for (uint64_t at = payload; at < file_size;) {
        mp4::BoxHeader header;
        uint64_t inner = 0;
        // A box that only a file holds is none of the movie box's.
        if (read_box_header_at(reader, file_size, at, header, inner) != Status::kOk || header.open_ended ||
            header.payload_size > file_size - inner)
            break;
        if (std::ranges::find(kFileLevel, header.type) != std::end(kFileLevel)) {
            if (at - payload < stated) return at - payload;
            break;
        }
        at = inner + header.payload_size;
        const uint64_t size = at - payload;
        if (size <= stated) continue;
        if (a_bit_from_stated(size) && file_box_at(reader, at)) return size;
        if (!ending && file_level_box_at(reader, at)) ending = size;
    }
    return ending.value_or(stated);
}

/// Where the media data behind a movie fragment ends whose size damage changed, so that no box of the file begins at
/// its stated end: before the next movie fragment, or the random access box, each told by its type and that of the
/// first box that it holds (ISO/IEC 14496-12 8.8.4, 8.8.10), or with the file. Writers lay out the media of each
/// fragment behind it, so that the search reads no more than a fragment's media.
uint64_t end_of_fragment_data(DataReader& reader, uint64_t payload) {
    constexpr uint64_t kBlock = 1 << 20;
    constexpr size_t kSignature = 16;  // a box's header and the type of its first box
    const uint64_t file_size = reader.GetSize();
    std::vector<uint8_t> bytes;
    for (uint64_t at = payload; at < file_size; at += kBlock) {
        if (read_at(reader, at, std::min(kBlock + kSignature, file_size - at), bytes, false) != Status::kOk) break;
        for (size_t i = 0; i + kSignature <= bytes.size() && i < kBlock; ++i) {
            const uint32_t type = load_be<uint32_t>(&bytes[i + 4]), first = load_be<uint32_t>(&bytes[i + 12]);
            const uint64_t size = load_be<uint32_t>(&bytes[i]);
            if (((type == fourcc("moof") && first == fourcc("mfhd")) ||
                 (type == fourcc("mfra") && (first == fourcc("tfra") || first == fourcc("mfro")))) &&
                size >= kSignature && size <= file_size - (at + i))
                return at + i;
        }
    }
    return file_size;
}

/// `kEndOfStream` when the file ends before the header does. The payload may still be cut short.
Status read_file_box(DataReader& reader, uint64_t offset, FileBox& box) {
    const uint64_t file_size = reader.GetSize();
    mp4::BoxHeader header;
    uint64_t payload = 0;
    KVX_TRY(read_box_header_at(reader, file_size, offset, header, payload));

    // Media data without a size, and zero padding, fill the rest of the file.
    const bool fills_file = header.open_ended && (header.type == fourcc("mdat") || header.type == 0);
    uint64_t size = header.open_ended && !fills_file ? end_of_open_box(reader, payload) - payload : header.payload_size;
    // A movie box that claims the largest size that 32 bits hold, far past the end of the file, as where damage set
    // every bit of it, is read as one without a size (4.2), where its boxes end whole with the file or before a box
    // that only a file holds: a writer that needs that size gives the box a 64-bit one, and a movie box of 4 GiB would
    // index billions of samples. Its boxes tell where a movie box cut short ends no more than that.
    const bool full_compact_size = header.type == fourcc("moov") && payload - offset == mp4::BoxHeader::kSize &&
                                   header.payload_size == UINT32_MAX - mp4::BoxHeader::kSize &&
                                   header.payload_size > file_size - payload;
    if (full_compact_size) {
        const uint64_t end = end_of_open_box(reader, payload);
        mp4::BoxHeader next;
        uint64_t next_payload = 0;
        if (end == file_size || (read_box_header_at(reader, file_size, end, next, next_payload) == Status::kOk &&
                                 std::ranges::find(kFileLevel, next.type) != std::end(kFileLevel)))
            size = end - payload;
    }
    // A movie box whose size a flipped bit changed ends where neither the file nor a box that only a file holds begins,
    // or past the file: its boxes, one after the other, end a bit away, where the file or a box of it does.
    if (header.type == fourcc("moov") && !header.open_ended && payload + size != file_size)
        size = unflipped_movie_size(reader, payload, size);
    // A movie fragment whose size damage changed, so that no box of the file begins at its stated end, ends where its
    // boxes, one after the other, end with the file or before a box that only a file holds.
    if (header.type == fourcc("moof") && !header.open_ended && !file_box_at(reader, payload + size)) {
        const uint64_t end = end_of_open_box(reader, payload);
        if (end > payload && file_level_box_at(reader, end)) size = end - payload;
    }
    box = {header.type, payload, std::min(fills_file ? file_size : size, file_size), size};
    return Status::kOk;
}

/// Each unit is stored as its length and then its bytes, of which the first takes the place of the 01.
void restore_avs_start_codes(std::span<uint8_t> sample) {
    for (size_t position = 0; position + 5 < sample.size();) {
        const size_t length = load_be<uint32_t>(&sample[position]);
        store_be<uint32_t>(&sample[position], 0);
        sample[position + 4] = 1;
        position += 4 + length;
    }
}

/// Into the PCM of WAVE files: little-endian, and 8-bit samples offset by 128.
void convert_pcm(std::span<uint8_t> sample, size_t sample_bytes, bool big_endian, bool offset_binary) {
    if (sample_bytes == 1) {
        if (!offset_binary)
            for (uint8_t& byte : sample) byte ^= 0x80;
    } else if (sample_bytes > 1 && big_endian) {
        for (; sample.size() >= sample_bytes; sample = sample.subspan(sample_bytes))
            std::ranges::reverse(sample.first(sample_bytes));
    }
}

/// Whether the tracks of `moov`, the bytes of a movie box, reach the number that its header gives the next track
/// (ISO/IEC 14496-12 8.2.2): no track is lost behind them.
bool holds_every_track(ByteSpan moov) {
    const std::optional<mp4::Movie> movie = mp4::parse_movie(moov);
    if (!movie || movie->next_track_id == 0) return false;
    uint32_t last = 0;
    for (const mp4::TrackBox& track : movie->tracks) last = std::max(last, track.track_id);
    return uint64_t{last} + 1 >= movie->next_track_id;
}

/// The bytes of a movie box that the file ends in, where what the end cuts leaves its index whole: the whole boxes, if
/// what it cuts is only a last box that indexes no media (tags, as "udta", say), or the movie box claims no more bytes
/// behind them than a box's header, where damage enlarged its size; or, where its tracks reach the number of the next
/// track, its bytes up to the end, whose last track that the end cuts is `cut_in_track`. Else `kEndOfStream`. The boxes
/// are found by their headers in the file, so that a size that is damaged costs no memory beyond the movie box's own
/// bytes.
Status read_cut_movie_box(DataReader& reader, const FileBox& movie, std::vector<uint8_t>& moov, bool& cut_in_track) {
    const uint64_t file_size = reader.GetSize();
    // A size a bit away from the one that its whole boxes make, where they end with the file, had that bit from damage:
    // a file cut at the end of one of them seldom lacks a power of two bytes.
    const auto one_bit_from = [&](uint64_t whole) {
        return std::has_single_bit((movie.stated_size + mp4::BoxHeader::kSize) ^
                                   (whole - movie.payload_offset + mp4::BoxHeader::kSize));
    };
    // Behind its boxes, the end may have cut tracks whole: the header's number of the next track tells.
    const auto read_up_to = [&](uint64_t end, bool may_lack_tracks) {
        KVX_TRY(read_at(reader, movie.payload_offset, end - movie.payload_offset, moov));
        return !may_lack_tracks || holds_every_track(moov) ? Status::kOk : Status::kEndOfStream;
    };
    for (uint64_t whole = movie.payload_offset;;) {
        if (whole == file_size)
            return read_up_to(whole, movie.end() - file_size > mp4::BoxHeader::kSize && !one_bit_from(whole));
        mp4::BoxHeader header;
        uint64_t payload = 0;
        // A header that the end cuts ends the whole boxes; a damaged one leaves no whole movie box.
        if (const Status status = read_box_header_at(reader, file_size, whole, header, payload);
            status != Status::kOk) {
            if (status == Status::kEndOfStream && whole > movie.payload_offset) return read_up_to(whole, true);
            return status == Status::kInvalidStream ? Status::kEndOfStream : status;
        }
        // A box without a size runs to the end of its parent, here past the end of the file.
        const uint64_t size = header.open_ended ? file_size - payload : header.payload_size;
        if (size > file_size - payload) {
            if (header.type == fourcc("trak")) {
                cut_in_track = true;
                return read_up_to(file_size, true);
            }
            constexpr uint32_t kIndex[] = {fourcc("mvhd"), fourcc("mvex")};
            if (std::ranges::find(kIndex, header.type) != std::end(kIndex)) return Status::kEndOfStream;
            return read_up_to(whole, payload + size != movie.end());
        }
        whole = payload + size;
    }
}

/// Where a movie box stands whose first box is its header, within the first and the last 8 MiB of the file, which hold
/// the index of hours of media.
std::optional<uint64_t> find_movie_box(DataReader& reader) {
    constexpr uint64_t kSearched = 8 << 20, kBlock = 1 << 20;
    const uint64_t file_size = reader.GetSize();
    std::vector<uint8_t> bytes;
    const auto search = [&](uint64_t from, uint64_t to) -> std::optional<uint64_t> {
        for (uint64_t at = from; at < to; at += kBlock) {
            if (read_at(reader, at, std::min(kBlock + 16, file_size - at), bytes, false) != Status::kOk) break;
            // A type at i, whose box's first child's type at i + 8 lies within the bytes read, and which the next
            // block doesn't hold again. `memchr` finds each candidate by its first letter: four bytes compared at
            // every byte took 16 ms over the 16 MiB searched.
            const size_t end = bytes.size() >= 12 ? std::min<size_t>(bytes.size() - 11, kBlock + 4) : 0;
            for (size_t i = 4; i < end; ++i) {
                const void* const letter = std::memchr(&bytes[i], 'm', end - i);
                if (!letter) break;
                i = static_cast<size_t>(static_cast<const uint8_t*>(letter) - bytes.data());
                if (load_be<uint32_t>(&bytes[i]) == fourcc("moov") &&
                    load_be<uint32_t>(&bytes[i + 8]) == fourcc("mvhd"))
                    return at + i - 4;
            }
        }
        return std::nullopt;
    };
    const uint64_t head_end = std::min(kSearched, file_size);
    if (const std::optional<uint64_t> found = search(0, head_end)) return found;
    return search(std::max(head_end, file_size - std::min(kSearched, file_size)), file_size);
}

/// Whether the file begins with a box that files of the format begin with (ISO/IEC 14496-12 4.3, and QuickTime's).
bool begins_with_a_file_box(DataReader& reader) {
    constexpr uint32_t kFirstBoxes[] = {fourcc("ftyp"), fourcc("styp"), fourcc("moov"), fourcc("mdat"),
                                        fourcc("free"), fourcc("skip"), fourcc("wide"), fourcc("pnot")};
    std::vector<uint8_t> header;
    return read_at(reader, 0, mp4::BoxHeader::kSize, header, false) == Status::kOk &&
           std::ranges::find(kFirstBoxes, load_be<uint32_t>(&header[4])) != std::end(kFirstBoxes);
}

/// The bits a second that a track's samples hold over the time they play, as players tell it: all of them over the
/// time from the media's start to the end of the last, the coding's rate whatever part an edit presents, which would
/// else count the bytes of the pictures that it cuts from the end over the time of those that it shows. The sample
/// entry's average, where it has one, is what the writer declared: its encoder's nominal rate, or the rate of the
/// stream it copied. PCM's is that of its format, as is G.711's; AMR's frames vary with its mode.
void set_bit_rate_of_samples(const mp4::Timeline& timeline, TrackInfo& info) {
    AudioStreamRecord* audio = info.audio();
    const bool rate_of_format =
        audio && (audio->stream_type == AudioStreamType::kLpcm || audio->stream_type == AudioStreamType::kAlaw ||
                  audio->stream_type == AudioStreamType::kMulaw);
    if (timeline.bit_rate() <= 0 || rate_of_format) return;
    const int bit_rate = static_cast<int>(std::min(timeline.bit_rate(), double{INT32_MAX}));
    if (VideoStreamRecord* video = info.video()) video->bit_rate = bit_rate;
    if (audio) audio->bit_rate = bit_rate;
}

/// The box that holds a track's chunk offsets: "co64" where they have 64 bits (8.7.5).
uint32_t chunk_offsets_box(const mp4::TrackBox& track) {
    return track.tables.chunk_offset_size == 8 ? fourcc("co64") : fourcc("stco");
}

/// A matrix that stretches the pictures along one of their axes more than along the other (ISO/IEC 14496-12 8.3.2),
/// and doesn't turn them, shows their pixels in another shape, as players show them: the shape joins the one that the
/// track states, and the matrix keeps its mirroring and move alone, so that an output that carries no matrix shows the
/// pictures as they were shown, and one that carries both doesn't stretch them twice. A "pasp" box states the shape
/// that they are shown in, whatever the matrix does, as players take it: the stretch is then dropped.
void take_stretch_of_matrix(const mp4::SampleEntry& entry, TrackInfo& info) {
    VideoStreamRecord* const video = info.video();
    const std::optional<DisplayMatrix::Stretch> stretch = info.display_matrix.stretch();
    if (!video || !stretch || video->aspect_width <= 0 || video->aspect_height <= 0) return;
    if (entry.pixel_aspect) {
        info.display_matrix = info.display_matrix.unstretched();
        return;
    }
    const int64_t width = video->aspect_width * stretch->along_p, height = video->aspect_height * stretch->along_q;
    const int64_t divisor = std::gcd(width, height);
    if (width / divisor > INT32_MAX || height / divisor > INT32_MAX) return;
    video->aspect_width = static_cast<int>(width / divisor);
    video->aspect_height = static_cast<int>(height / divisor);
    info.display_matrix = info.display_matrix.unstretched();
}

}  // namespace

/// The file's boxes, one after the other from its start. Of the first 64 it keeps the media data boxes, where those of
/// a file that isn't fragmented stand.
class MP4Splitter::FileBoxes {
public:
    explicit FileBoxes(DataReader& reader) : reader_(reader) {}

    /// Once the file ends before a box's header does, or a header is damaged, that status from then on.
    Status next(FileBox& box) {
        if (status_ != Status::kOk) return status_;
        status_ = read_file_box(reader_, end_, box);
        if (status_ != Status::kOk) return status_;
        last_start_ = end_;
        last_ = box;
        end_ = box.end();
        if (box.type == fourcc("mdat") && walked_ < kBoxesLookedAt) media_data_.push_back({box.payload_offset, end_});
        ++walked_;
        return status_;
    }

    /// The last box walked, and where it begins; type 0 before the first.
    const FileBox& last() const { return last_; }
    uint64_t lastStart() const { return last_start_; }

    /// The media data boxes among the first 64, read up to there.
    std::vector<mp4::ChunkStarts::MediaData> media_data() {
        FileBox box;
        while (walked_ < kBoxesLookedAt && next(box) == Status::kOk) continue;
        return std::move(media_data_);
    }

private:
    static constexpr int kBoxesLookedAt = 64;

    DataReader& reader_;
    Status status_ = Status::kOk;
    uint64_t end_ = 0;
    int walked_ = 0;
    std::vector<mp4::ChunkStarts::MediaData> media_data_;
    FileBox last_;
    uint64_t last_start_ = 0;
};

// The index of an ISO/IEC 14496-12 file is its movie box (8.2.1): for each track, the tables of its sample table
// (8.5.1) tell where each sample lies in the media data (8.1.1), how long it lasts and which are key samples; movie
// fragments (8.8) may add samples after it.
Status MP4Splitter::ReadIndex() {
    std::vector<uint8_t> moov;
    uint64_t movie_start = 0, movie_end = 0;
    bool cut_in_track = false;
    FileBoxes boxes(*reader_);
    KVX_TRY(read_movie_box(boxes, moov, movie_start, movie_end, cut_in_track));
    // Where a box of the movie box begins in the file, for a track's damage.
    const auto at = [&](const uint8_t* box) {
        return box ? ", at byte " + std::to_string(movie_start + static_cast<uint64_t>(box - moov.data())) + "," : "";
    };
    std::optional<mp4::Movie> movie = mp4::parse_movie(moov);
    if (!movie) return Refuse(Status::kInvalidStream, "The movie box (moov) that indexes the media is damaged.");
    // A size that damage made too large hides the tracks behind its box, where a file without tracks told no cause.
    if (movie->tracks.empty() && movie->oversized_box.header) {
        return Refuse(Status::kInvalidStream, "The size of the box '" + fourcc_text(movie->oversized_box.type) +
                                                  "' of the movie box (moov)" + at(movie->oversized_box.header) +
                                                  " is damaged: it runs past the movie box, and hides its tracks.");
    }

    // Fragments extend only the tracks that the movie extends box gives defaults (8.8.3): where it gives none, and the
    // tracks have no samples of their own, nothing tells how the fragments' samples are read.
    const bool has_samples =
        std::ranges::any_of(movie->tracks, [](const mp4::TrackBox& track) { return track.tables.sample_count > 0; });
    if (movie->has_movie_extends && movie->extends.empty() && !has_samples && !movie->tracks.empty()) {
        return Refuse(Status::kInvalidStream,
                      "The movie extends box (mvex) holds no track extends box (trex), and the tracks have no samples "
                      "of their own: it is damaged, and the fragments can't be read.");
    }
    // A track that fragments may extend, as a track extends box (8.8.3) in the movie extends box (8.8.1) says; it may
    // have no samples before them.
    const auto is_extended = [&](const mp4::TrackBox& box) {
        return std::ranges::any_of(movie->extends,
                                   [&](const mp4::TrackExtends& extends) { return extends.track_id == box.track_id; });
    };
    EntryBudget budget(reader_->GetSize());
    // The chunk offsets (8.7.5) count from the file's start. Each chunk ends before the next one of any track begins,
    // and within the media data box that holds it, where the first boxes of a file without fragments tell which.
    const std::vector<mp4::ChunkStarts::MediaData> media_data =
        movie->extends.empty() ? boxes.media_data() : std::vector<mp4::ChunkStarts::MediaData>{};
    mp4::ChunkStarts chunks(*movie, reader_->GetSize(), media_data);
    mp4::mend_constant_sizes(*movie, chunks);
    // Chunks whose samples don't keep to their room may have an offset that damage moved.
    std::vector<mp4::OverlappingChunk> overlapping;
    if (movie->extends.empty() && !chunks.hold_each_chunk(*movie)) {
        overlapping = mp4::mend_chunk_offsets(*movie, media_data, reader_->GetSize());
        chunks = mp4::ChunkStarts(*movie, reader_->GetSize(), media_data);
        for (const mp4::OverlappingChunk& chunk : overlapping)
            if (chunk.misplaced) chunks.pass_over(chunk.offset);
    }
    std::vector<mp4::Timeline> timelines;
    // A track that damage leaves unreadable is left out, as one of a coding that nothing here reads is: a job that
    // wants it fails with the cause, and the other tracks are read.
    std::vector<std::string> damage(movie->tracks.size());
    tracks_.resize(movie->tracks.size());
    pcm_layouts_.clear();
    sample_entries_.clear();
    for (size_t i = 0; i < tracks_.size(); ++i) {
        mp4::TrackBox& box = movie->tracks[i];
        pcm_layouts_.push_back({box.entry.big_endian, box.entry.is_offset_binary});
        const std::string track = "track " + std::to_string(box.track_id);
        // Every track holds a media box (8.4.1), whose media header (8.4.2) gives the ticks that its times count.
        if (cut_in_track && i + 1 == tracks_.size()) {
            damage[i] = "The file ends inside " + track + " of the movie box (moov) that indexes its media: it is cut.";
            box.damaged_box = fourcc("trak");
        } else if (box.lacks_media) {
            damage[i] =
                "The media box (mdia) of " + track + " is missing: it, or the size of a box before it, is damaged.";
        } else if (box.damaged_box != 0) {
            damage[i] =
                "The box '" + fourcc_text(box.damaged_box) + "' of " + track + at(box.damaged_box_at) + " is damaged.";
        } else if (box.timing.time_scale == 0 && (box.tables.sample_count > 0 || is_extended(box))) {
            damage[i] = "The media header (mdhd) of " + track + " gives it 0 ticks a second.";
            box.damaged_box = fourcc("mdhd");
        } else if (const auto shared = std::ranges::find_if(overlapping,
                                                            [&](const mp4::OverlappingChunk& chunk) {
                                                                return chunk.offset == chunk.host_start &&
                                                                       (chunk.track == i || chunk.host_track == i);
                                                            });
                   shared != overlapping.end()) {
            // Two chunks at one spot, where no move of either tells which lies there, cost both tracks.
            const auto name = [&](size_t track, uint32_t chunk) {
                return "chunk " + std::to_string(chunk) + " of track " + std::to_string(movie->tracks[track].track_id);
            };
            damage[i] = "The chunk offsets (" + fourcc_text(chunk_offsets_box(box)) + ") put " +
                        name(shared->track, shared->chunk) + " and " + name(shared->host_track, shared->host_chunk) +
                        " at one byte, " + std::to_string(shared->offset) +
                        ": they are damaged, and which of them lies there is unknown.";
            box.damaged_box = chunk_offsets_box(box);
        } else if (const auto misplaced = std::ranges::find_if(
                       overlapping,
                       [&](const mp4::OverlappingChunk& chunk) { return chunk.misplaced && chunk.track == i; });
                   misplaced != overlapping.end()) {
            // A chunk whose samples fit nowhere, inside one whose samples keep to their room without it, has the
            // damaged offset: it costs its own track, and the other keeps its samples.
            damage[i] = "The chunk offsets (" + fourcc_text(chunk_offsets_box(box)) + ") of " + track + " put chunk " +
                        std::to_string(misplaced->chunk) + " at byte " + std::to_string(misplaced->offset) +
                        ", inside chunk " + std::to_string(misplaced->host_chunk) + " of track " +
                        std::to_string(movie->tracks[misplaced->host_track].track_id) +
                        ", where its samples fit nowhere: they are damaged.";
            box.damaged_box = chunk_offsets_box(box);
        }
        timelines.emplace_back(box.timing, tracks_[i].index, budget);
        // What the tables gave up to the damage goes with them, and another reading starts afresh.
        const auto restart_timeline = [&] {
            tracks_[i].index.Truncate(0);
            timelines.pop_back();
            timelines.emplace_back(box.timing, tracks_[i].index, budget);
        };
        if (box.damaged_box != 0) continue;
        // Sample sizes (8.7.3), chunks (8.7.4, 8.7.5), decoding times (8.6.1.2), composition offsets (8.6.1.3) and
        // key samples (8.6.2) make one entry of the index for each sample.
        const Status expanded = expand_sample_tables(box, chunks, timelines.back());
        if (expanded == Status::kInvalidStream) {
            damage[i] = box.oversized_box.header
                            ? "The size of the box '" + fourcc_text(box.oversized_box.type) + "' of " + track +
                                  at(box.oversized_box.header) + " is damaged: it runs past the box that holds it."
                        : mp4::sample_to_chunk_can_be_right(box.tables)
                            ? "The sample table (stbl) of " + track + at(box.sample_table_at) +
                                  " is damaged, or lists more than the file holds."
                            : "The sample-to-chunk table (stsc) of " + track +
                                  " is damaged, and the chunks don't tell where its samples lie.";
            box.damaged_box = fourcc("stbl");
            restart_timeline();
            continue;
        }
        KVX_TRY(expanded);
        // Samples that run past their chunk by more than any flipped bit of their sizes explains may be placed by a
        // sample-to-chunk table that damage changed while it can still be right: where the samples fill the chunks up
        // to the next one by one, those are the chunks' samples. Else they have no place that the file tells, and a
        // job that wants them would lose them without a word.
        if (timelines.back().unplaced()) {
            restart_timeline();
            const Status by_layout = expand_sample_tables(box, chunks, timelines.back(), true);
            if (by_layout != Status::kOk || timelines.back().unplaced()) {
                restart_timeline();
                KVX_TRY(expand_sample_tables(box, chunks, timelines.back()));
            }
        }
        if (const std::optional<mp4::Timeline::Unplaced>& unplaced = timelines.back().unplaced()) {
            // Or the chunk that begins inside it was moved there by damage to its offset.
            const auto inside = std::ranges::find_if(overlapping, [&](const mp4::OverlappingChunk& chunk) {
                return chunk.host_track == i && chunk.host_start == unplaced->chunk && !chunk.misplaced;
            });
            damage[i] = "The sample sizes (stsz) of " + track + " put sample " + std::to_string(unplaced->first) +
                        " past the end of its chunk, at byte " + std::to_string(unplaced->chunk) +
                        (inside == overlapping.end()
                             ? ", by more than a flipped bit explains: they are damaged"
                             : ", where chunk " + std::to_string(inside->chunk) + " of track " +
                                   std::to_string(movie->tracks[inside->track].track_id) + " begins, at byte " +
                                   std::to_string(inside->offset) + ": they or that chunk's offset (" +
                                   fourcc_text(chunk_offsets_box(movie->tracks[inside->track])) + ") are damaged") +
                        ", and the chunk's samples from there on (" + std::to_string(unplaced->count) +
                        ") can't be placed.";
            box.damaged_box = fourcc("stsz");
            restart_timeline();
            continue;
        }
        // Every sample table holds these boxes, even of no sample (8.5.1): where the track has none, damage, as a size
        // that runs past the box that holds it, hid one. Likewise chunks that no sample fills.
        const bool unfilled =
            box.kind != mp4::MediaKind::kOther && tracks_[i].index.entries().empty() && !is_extended(box);
        if (const uint32_t missing = box.tables.missing_box(); unfilled && missing != 0) {
            damage[i] = "The sample table (stbl) of " + track + at(box.sample_table_at) + " lacks its '" +
                        fourcc_text(missing) + "' box: it, or the size of a box before it, is damaged.";
            box.damaged_box = fourcc("stbl");
        } else if (unfilled && box.tables.sample_count == 0 && box.tables.chunk_offsets.count > 0) {
            damage[i] = "The sample sizes (stsz) of " + track + " list no sample for the " +
                        std::to_string(box.tables.chunk_offsets.count) +
                        " chunks that its table lists: they are damaged.";
            box.damaged_box = fourcc("stsz");
        }
    }
    if (!movie->extends.empty()) {
        // The movie fragments (8.8.4) that follow the movie box, in their order. The fragments before a damaged one
        // are still delivered.
        end_status_ = load_fragments(movie_end, *movie, timelines);
        if (end_status_ != Status::kEndOfStream && end_status_ != Status::kInvalidStream) return end_status_;
        mp4::close_damaged_gaps(timelines);
    }
    // A file of which no track can be read fails with the damage to the first.
    const auto damaged = std::ranges::find_if(damage, [](const std::string& cause) { return !cause.empty(); });
    if (damaged != damage.end() &&
        std::ranges::all_of(tracks_, [](const Track& track) { return track.index.entries().empty(); }))
        return Refuse(Status::kInvalidStream, *damaged);

    std::vector<mp4::HeaderTiming> timings(tracks_.size());
    for (size_t i = 0; i < tracks_.size(); ++i) {
        KVX_TRY(read_first_sample(movie->tracks[i], tracks_[i]));
        mp4::pair_fields(movie->tracks[i], *reader_, tracks_[i].index);
        timings[i] = mp4::time_pictures_by_headers(movie->tracks[i], tracks_[i].sample, *reader_, tracks_[i].index);
        const bool pairs_fields = std::ranges::any_of(tracks_[i].index.entries(), &IndexEntry::joins_previous);
        if (movie->tracks[i].kind == mp4::MediaKind::kVideo && !timings[i].in_decoding_order && !pairs_fields)
            timelines[i].place_pictures_on_grid();
    }

    // The first edit of each track's edit list (8.6.6) places its media on the movie's timeline. All tracks move
    // together, by as much as keeps every time at 0 or later.
    std::vector<mp4::EditedTiming> edits;
    double common_shift = 0, movie_seconds = movie->timing.duration_in_seconds();
    for (const mp4::Timeline& timeline : timelines) movie_seconds = std::max(movie_seconds, timeline.presented_end());
    const std::vector<double> placed = mp4::place_fragmented_tracks(timelines, movie_seconds);
    if (!movie->extends.empty()) movie_seconds = 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        edits.push_back(mp4::apply_edit(movie->tracks[i], movie->timing.time_scale, movie_seconds,
                                        timelines[i].presented_end(), tracks_[i].index, timings[i].lead, placed[i]));
        common_shift = std::max(common_shift, -edits.back().earliest);
    }
    for (size_t i = 0; i < tracks_.size(); ++i)
        mp4::shift_times(tracks_[i].index, edits[i], edits[i].shift + common_shift);

    // The movie header (8.2.2) gives the duration of the longest track, in the movie's ticks.
    info_.system_type = SystemStreamType::kMp4;
    info_.duration = movie->timing.duration_in_seconds();
    int present_kinds = 0;
    // Each track is described by its sample entries (8.5.2), and by its first sample where the entry leaves out what a
    // decoder needs.
    for (size_t i = 0; i < tracks_.size(); ++i) {
        sample_entries_.push_back(in_band_parameter_sets(movie->tracks[i], timelines[i], edits[i].dropped));
        KVX_TRY(describe(movie->tracks[i], timelines[i], edits[i], timings[i], is_extended(movie->tracks[i]), damage[i],
                         tracks_[i]));
        // Only a track read as AAC, whatever its entries claim.
        std::vector<AdtsFraming>& adts_framings = sample_entries_[i].adts_framings;
        AudioStreamRecord* const audio = tracks_[i].info->audio();
        if (!audio || tracks_[i].info->type != TrackType::kAac) {
            adts_framings.clear();
        } else if (tracks_[i].info->refusal.empty()) {
            tracks_[i].info->refusal = sample_entries_[i].refusal;
        }
        if (!adts_framings.empty()) {
            tracks_[i].info->header.clear();
            audio->stream_type = AudioStreamType::kAac;
        }
        if (tracks_[i].info->enabled)
            present_kinds |= tracks_[i].info->audio() ? SplitterParams::kWantAudio : SplitterParams::kWantVideo;
        if (edits[i].duration == 0) info_.duration = std::max(info_.duration, timelines[i].end_time());
    }
    info_.flags &= present_kinds | ~(SplitterParams::kWantAudio | SplitterParams::kWantVideo);
    // The first samples have served the descriptions. Kept, a key picture of each track would stay in memory to the
    // end, for a receiver without a buffer of its own, which is lent memory of the size that it needs.
    for (Track& track : tracks_) track.sample = std::vector<uint8_t>();
    return Status::kOk;
}

MP4Splitter::SampleEntries MP4Splitter::in_band_parameter_sets(const mp4::TrackBox& box, const mp4::Timeline& timeline,
                                                               size_t dropped) {
    SampleEntries entries{.changes = timeline.description_changes()};
    if (entries.changes.empty()) return {};
    // The changes are numbered by the samples of the file; one among the dropped ones holds from the first kept on.
    for (mp4::Timeline::DescriptionChange& change : entries.changes) change.sample -= std::min(change.sample, dropped);
    entries.adts_framings = adts_framings_of(box, entries.changes, entries.refusal);
    const auto first = h264::parse_avc_configuration(box.entry.configuration);
    for (const mp4::SampleEntry& entry : box.entries) {
        std::vector<uint8_t>& sets = entries.parameter_sets.emplace_back();
        if (entry.object_type == mp4::ObjectType::kMpeg4Visual) {
            sets.assign(entry.configuration.begin(), entry.configuration.end());
        } else if (const auto record = h264::parse_avc_configuration(entry.configuration);
                   record && first && entry.object_type == mp4::ObjectType::kAvc &&
                   record->length_size == first->length_size) {
            // ISO/IEC 14496-15 5.3.2: the samples of "avc1" may carry parameter sets of their own.
            for (const auto* units : {&record->sequence_parameter_sets, &record->picture_parameter_sets}) {
                for (const ByteSpan unit : *units) {
                    for (int byte = record->length_size - 1; byte >= 0; --byte)
                        sets.push_back(static_cast<uint8_t>(unit.size() >> (8 * byte)));
                    sets.insert(sets.end(), unit.begin(), unit.end());
                }
            }
        }
    }
    return entries;
}

std::vector<MP4Splitter::AdtsFraming> MP4Splitter::adts_framings_of(
    const mp4::TrackBox& box, std::span<const mp4::Timeline::DescriptionChange> changes, std::string& refusal) {
    std::vector<AdtsFraming> framings;
    std::vector<bool> used(box.entries.size());
    if (!used.empty()) used[0] = true;
    for (const mp4::Timeline::DescriptionChange& change : changes)
        if (change.description >= 1 && change.description <= used.size()) used[change.description - 1] = true;
    std::string indescribable;
    for (size_t i = 0; i < box.entries.size(); ++i) {
        const mp4::SampleEntry& entry = box.entries[i];
        const auto config = entry.object_type == mp4::ObjectType::kMpeg4Audio
                                ? aac::aac_read_audio_specific_config(entry.configuration)
                                : std::nullopt;
        if (!config) return {};
        AdtsFraming& framing = framings.emplace_back();
        if (const std::optional<aac::AdtsHeader> header = aac::adts_header_for(*config)) {
            framing.header = *header;
        } else if (used[i] && indescribable.empty()) {
            indescribable = "sample entry " + std::to_string(i + 1) + ": " + aac::adts_cannot_describe(*config);
        }
        if (config->general_audio.program) {
            BitWriter bits;
            bits.write(static_cast<uint32_t>(aac::ElementId::kProgramConfig), aac::kElementIdBits);
            aac::aac_write_program_config(*config->general_audio.program, bits);
            framing.program = bits.to_vector();
        }
    }
    // Entries that ADTS can't describe are alike only where they are the same bytes.
    const auto configured_alike = [&](size_t i) {
        if (!used[i]) return true;
        if (!indescribable.empty())
            return std::ranges::equal(box.entries[i].configuration, box.entries[0].configuration);
        const aac::AdtsHeader& header = framings[i].header;
        return header.profile == framings[0].header.profile &&
               header.sampling_frequency_index == framings[0].header.sampling_frequency_index &&
               header.channel_configuration == framings[0].header.channel_configuration &&
               framings[i].program == framings[0].program;
    };
    bool alike = true;
    for (size_t i = 0; i < framings.size() && alike; ++i) alike = configured_alike(i);
    if (alike) return {};
    if (!indescribable.empty()) {
        refusal = "The sample entries of track " + std::to_string(box.track_id) +
                  " configure its AAC otherwise from one to another, and the decoder follows such a change only by "
                  "the ADTS header of each frame, which can't describe " +
                  indescribable + ".";
        return {};
    }
    return framings;
}

std::pair<uint32_t, bool> MP4Splitter::entry_of(const SampleEntries& entries, size_t number) {
    const auto next = std::ranges::upper_bound(entries.changes, number, {}, &mp4::Timeline::DescriptionChange::sample);
    const bool changes = next != entries.changes.begin() && std::prev(next)->sample == number;
    return {next == entries.changes.begin() ? 1 : std::prev(next)->description, changes};
}

ByteSpan MP4Splitter::SamplePrefix(uint32_t track, const IndexEntry& entry) {
    SampleEntries& entries = sample_entries_[track];
    if (entries.changes.empty()) return {};
    const auto number = static_cast<size_t>(&entry - tracks_[track].index.entries().data());
    const auto [description, changes] = entry_of(entries, number);
    if (!entries.adts_framings.empty()) {
        if (description < 1 || description > entries.adts_framings.size()) return {};
        const AdtsFraming& framing = entries.adts_framings[description - 1];
        // A sample may open with the entry's layout of its own, as where the frames of an ADTS stream each carried
        // one: a decoder takes a second program_config_element in front of it for damage.
        uint8_t first = 0;
        const bool has_own_program = !framing.program.empty() && entry.size > 0 &&
                                     read_at(*reader_, entry.offset, std::span(&first, 1)) == Status::kOk &&
                                     aac::opens_with_program_config(std::span(&first, 1));
        const std::span<const uint8_t> program = has_own_program ? std::span<const uint8_t>() : framing.program;
        aac::AdtsHeader header = framing.header;
        header.frame_length = header.size() + program.size() + entry.size;
        if (header.frame_length > aac::AdtsHeader::kMaxFrameBytes) return {};
        BitWriter bits;
        aac::aac_write_adts_header(header, bits);
        bits.write_bytes(program);
        entries.adts_bytes.assign(bits.bytes().begin(), bits.bytes().end());
        return entries.adts_bytes;
    }
    if ((entry.key || changes) && description >= 1 && description <= entries.parameter_sets.size())
        return entries.parameter_sets[description - 1];
    return {};
}

void MP4Splitter::ProcessSample(uint32_t track, const IndexEntry&, std::span<uint8_t> sample) {
    const TrackInfo& info = *tracks_[track].info;
    if (info.type == TrackType::kAvs) restore_avs_start_codes(sample);
    if (info.type == TrackType::kPcm) {
        const auto [big_endian, offset_binary] = pcm_layouts_[track];
        convert_pcm(sample, info.audio()->bits_per_sample / 8, big_endian, offset_binary);
    }
}

Status MP4Splitter::read_movie_box(FileBoxes& boxes, std::vector<uint8_t>& moov, uint64_t& start, uint64_t& end,
                                   bool& cut_in_track) {
    FileBox box;
    bool has_media_data = false;
    Status status = Status::kOk;
    while (status == Status::kOk && box.type != fourcc("moov")) {
        status = boxes.next(box);
        // A box whose type is a bit away from the media data's holds it, as damage leaves it.
        has_media_data |= box.type == fourcc("mdat") || std::has_single_bit(box.type ^ fourcc("mdat"));
    }
    // A size that damage changed in a box before the media data hides the movie box. Found by its header, it indexes
    // the file's bytes where the file begins as files of the format do; else the bytes before it are lost. Behind
    // media data that claims more than the file holds, bytes may be lost within them, which moves the media that the
    // index places behind the loss: that file is taken as cut.
    std::optional<uint64_t> hidden_movie;
    if (status != Status::kOk && !has_media_data) hidden_movie = find_movie_box(*reader_);
    if (hidden_movie > 0 && begins_with_a_file_box(*reader_)) {
        status = read_file_box(*reader_, *hidden_movie, box);
        has_media_data = true;  // The damaged box hid it too.
        hidden_movie.reset();
    }
    const uint64_t file_size = reader_->GetSize();
    const bool cut_inside = status == Status::kOk && box.end() > file_size;
    if (cut_inside) {
        // The index holds if the end cuts only a last box that isn't part of it.
        status = read_cut_movie_box(*reader_, box, moov, cut_in_track);
    } else if (status == Status::kOk) {
        status = read_at(*reader_, box.payload_offset, box.payload_size, moov);
    }
    start = box.payload_offset;
    end = box.end();
    if (status == Status::kOk && !has_media_data && end == file_size) {
        // As where a download of a file whose index comes first stopped right behind it.
        return Refuse(Status::kFailed,
                      "The file ends with its movie box (moov), and holds no media data (mdat) for it to index: it "
                      "is cut behind its index, or its media lie in other files.");
    }
    if (status == Status::kEndOfStream && cut_inside) {
        return Refuse(Status::kInvalidStream, "The file ends inside the movie box (moov) that indexes its media, " +
                                                  std::to_string(file_size - box.payload_offset) + " of its " +
                                                  std::to_string(box.stated_size) + " bytes on: it is cut.");
    }
    // The box that runs past the end is where the file was cut, or where damage made its size too large.
    const FileBox& last = boxes.last();
    const std::string claim = last.end() <= file_size
                                  ? ""
                                  : " Its last box, '" + fourcc_text(last.type) + "' at byte " +
                                        std::to_string(boxes.lastStart()) +
                                        ", runs past the end of the file, at byte " + std::to_string(file_size) + ".";
    if (status == Status::kEndOfStream && has_media_data) {
        return Refuse(Status::kInvalidStream,
                      "The file ends before the movie box (moov) that indexes its media: it is cut, or its recording "
                      "never ended." +
                          claim);
    }
    // Cut in the boxes that open it, as within the file type box. Bytes of another kind are no cut file.
    if (status == Status::kEndOfStream && !hidden_movie && begins_with_a_file_box(*reader_)) {
        const uint64_t next = last.end();
        const std::string within_header = claim.empty() && next < file_size
                                              ? " It ends at byte " + std::to_string(file_size) +
                                                    ", within the header of the box at byte " + std::to_string(next) +
                                                    "."
                                              : "";
        return Refuse(
            Status::kInvalidStream,
            "The file ends before the movie box (moov) that indexes its media: it is cut." + claim + within_header);
    }
    if (hidden_movie > 0) {
        return Refuse(Status::kInvalidStream,
                      "The file begins with no box, as where its first bytes are lost: its "
                      "movie box (moov) stands at byte " +
                          std::to_string(*hidden_movie) +
                          ", but the places of the media it indexes count from a start that "
                          "the file no longer has.");
    }
    return status == Status::kEndOfStream ? Status::kInvalidStream : status;
}

/// Ends with `kEndOfStream` where the file does, also in the middle of a box. Each fragment is indexed once the next
/// one is read, whose decode times tell how long its tracks' fragments last.
Status MP4Splitter::load_fragments(uint64_t offset, const mp4::Movie& movie, std::span<mp4::Timeline> timelines) {
    struct Fragment {
        std::vector<uint8_t> moof;
        uint64_t offset = 0;
        mp4::FragmentData data;
    };
    std::optional<Fragment> pending;
    std::vector<bool> waiting;
    const auto index_pending = [&](std::span<const mp4::TrackDecodeTime> next_times) {
        if (!pending) return Status::kOk;
        const Status indexed = index_fragment(pending->moof, pending->offset, reader_->GetSize(), pending->data, movie,
                                              timelines, next_times, waiting);
        if (indexed == Status::kInvalidStream) {
            return Refuse(indexed, "The movie fragment (moof) at byte " + std::to_string(pending->offset) +
                                       " is damaged: the media from there on can't be placed.");
        }
        return indexed;
    };
    Status status = Status::kOk;
    for (FileBox box;; offset = box.end()) {
        if ((status = read_file_box(*reader_, offset, box)) != Status::kOk) break;
        if (box.type != fourcc("moof")) continue;
        Fragment fragment{.offset = offset};
        if ((status = read_at(*reader_, box.payload_offset, box.payload_size, fragment.moof)) != Status::kOk) break;
        // The media data box that follows it holds its samples, as writers lay them out.
        if (FileBox behind;
            read_file_box(*reader_, box.end(), behind) == Status::kOk && behind.type == fourcc("mdat")) {
            if (!file_box_at(*reader_, behind.payload_offset + behind.stated_size))
                behind.payload_size = end_of_fragment_data(*reader_, behind.payload_offset) - behind.payload_offset;
            fragment.data = {behind.payload_offset, behind.end()};
            box = behind;
        }
        KVX_TRY(index_pending(mp4::decode_times_of(fragment.moof)));
        pending = std::move(fragment);
    }
    KVX_TRY(index_pending({}));
    return status;
}

Status MP4Splitter::read_first_sample(const mp4::TrackBox& box, Track& track) {
    track.sample.clear();
    const IndexEntry* first = track.index.Current();
    if (!first || !needs_first_sample(box.entry)) return Status::kOk;
    const Status status = read_at(*reader_, first->offset, first->size, track.sample);
    return status == Status::kEndOfStream ? Status::kOk : status;
}

aac::NextAccessUnit MP4Splitter::later_samples(const Track& track) {
    const std::vector<IndexEntry>& entries = track.index.entries();
    const IndexEntry* const end = entries.data() + entries.size();
    const IndexEntry* const first = track.index.Current();
    return [this, entry = first ? first + 1 : end, end, bytes = size_t{0}]() mutable {
        std::optional<std::vector<uint8_t>> sample;
        if (entry != end && (bytes += entry->size) <= aac::kPlayedFormatBytes &&
            read_at(*reader_, entry->offset, entry->size, sample.emplace()) != Status::kOk)
            sample.reset();
        entry = sample ? entry + 1 : end;
        return sample;
    };
}

Status MP4Splitter::describe(const mp4::TrackBox& box, const mp4::Timeline& timeline, const mp4::EditedTiming& edit,
                             const mp4::HeaderTiming& timing, bool is_extended, const std::string& damage,
                             Track& track) {
    auto owned_info = std::make_unique<MP4TrackInfo>();
    MP4TrackInfo& info = *owned_info;
    track.info = std::move(owned_info);
    info.stream_id = static_cast<int>(box.track_id);
    info.depends_on_track_id = box.depends_on_track_id;
    info.track_enabled = box.track_enabled;
    info.in_decoding_order = timing.in_decoding_order;
    info.language = box.language;
    info.display_matrix = box.matrix;
    info.colour = box.entry.colour;
    info.enabled = false;
    // A track that lists no sample is passed over. One that is damaged, or whose samples all lie beyond the end of a
    // cut file, is still described where its sample entry tells enough, so that a job that wants it fails by its name
    // and the cause.
    if (!track.index.Current()) {
        const bool is_cut = damage.empty() && box.tables.sample_count > 0;
        // A track that only fragments extend, and none did.
        const bool is_unfragmented = damage.empty() && box.tables.sample_count == 0 && is_extended;
        MP4TrackInfo described = info;
        if ((is_cut || is_unfragmented || !damage.empty()) && describe_track(box, {}, described) == Status::kOk)
            info = described;
        // Sound of a coding that nothing here reads, whose description doesn't tell the bytes of its frames, places
        // none of them: its coding is the cause. Its table still tells how long they play.
        const bool unplaced = info.type == TrackType::kOtherAudio && !info.refusal.empty();
        if (unplaced && is_cut)
            track_info_set_duration(info, box.timing.seconds(static_cast<double>(mp4::listed_duration(box))));
        if (is_cut && !unplaced)
            info.refusal = "The file ends before the first sample of track " + std::to_string(box.track_id) +
                           ": it is cut, or the offsets of its chunks (stco) are damaged.";
        if (is_unfragmented)
            info.refusal = "The file ends before the first fragment of track " + std::to_string(box.track_id) +
                           ": it is cut, or no fragment extends it.";
        if (!damage.empty()) info.refusal = damage;
        return Status::kOk;
    }

    KVX_TRY(describe_track(box, track.sample, info, later_samples(track)));
    take_stretch_of_matrix(box.entry, info);
    info.lead_in = edit.lead_in;
    info.lead_in_is_noted = box.edit && box.edit->is_noted;
    info.delay = edit.delay;
    info.presented_start = edit.start;
    info.presented_end = edit.end;
    // An edit says how long the track plays; else its samples do, and the header's duration only where there are none.
    const double presented = timeline.presented_duration();
    track_info_set_duration(info, edit.duration > 0 ? edit.duration
                                  : presented > 0   ? presented
                                                    : box.timing.duration_in_seconds());
    set_bit_rate_of_samples(timeline, info);
    if (VideoStreamRecord* video = info.video()) {
        // MPEG video states its rate; others are timed by their samples. A picture of MPEG video lasts from a field
        // to three frames at its rate (ISO/IEC 13818-2 6.3.10), so times beyond that were stretched or squeezed by the
        // container's writer, and the pictures play at the rate of the times.
        const double stated = video->frame_rate, timed = timeline.mean_rate();
        const bool states_rate =
            (video->stream_type == VideoStreamType::kMpeg1 || video->stream_type == VideoStreamType::kMpeg2) &&
            !(timed > 0 && stated > 0 && (3 * timed < stated || timed > 2 * stated));
        if (std::ranges::any_of(track.index.entries(), &IndexEntry::joins_previous)) {
            video->frame_rate = mp4::frame_rate_of_pairs(track.index);
        } else if (!states_rate && timeline.mean_rate() > 0) {
            // Pictures of a varying rate are described at the rate they keep while they don't hold or drop one, and
            // those of one rate at theirs, which times kept to milliseconds would put a little off 30000/1001.
            info.variable_frame_rate = timeline.durations_vary();
            video->frame_rate = timeline.nominal_rate();
        } else if (!states_rate && timeline.initial_rate() > 0) {
            // A lone picture lasts as its sample does, as the track plays, whatever the header's duration says.
            video->frame_rate = timeline.initial_rate();
        }
        if (video->frame_rate <= 0) video->frame_rate = timeline.initial_rate();
        info.presented_pictures = presented_pictures(track.index, edit);
        // The picture presented last lasts as long as its sample does, as far as an edit lets the track play: no later
        // picture's time tells it, and a step before it may be of another length.
        const std::vector<IndexEntry>& entries = track.index.entries();
        const auto last = std::ranges::max_element(entries, {}, &IndexEntry::presentation_time);
        const double length = timeline.last_presented_duration();
        // Fields that are read in pairs, each of a sample of its own, are timed by their rate.
        const bool pairs_fields = std::ranges::any_of(entries, &IndexEntry::joins_previous);
        if (!timing.in_decoding_order && !pairs_fields && last != entries.end() && length > 0) {
            const double until = last->presentation_time + length;
            track.last_shown = last->presentation_time;
            track.last_shown_until = edit.end ? std::min(until, *edit.end) : until;
        }
        info.decoded_past_end = edit.end && std::ranges::any_of(track.index.entries(), [&](const IndexEntry& entry) {
                                    return entry.presentation_time >= *edit.end;
                                });
        info.enabled = info_.flags & SplitterParams::kWantVideo;
    } else if (info.audio()) {
        info.enabled = info_.flags & SplitterParams::kWantAudio;
    }
    return Status::kOk;
}

// Packed B-VOPs keep their samples in the order of decoding, each timed by its place in it.
double MP4Splitter::KeyShownAt(uint32_t number, size_t key) {
    const auto* info = MP4TrackInfo::DynamicCast(tracks_[number].info.get());
    if (!info || !info->in_decoding_order) return IndexSplitter::KeyShownAt(number, key);
    return VopShownInDecodingOrder(number, key, info->header);
}

}  // namespace kvx
