// The movie box: what an MP4 file says about its tracks (ISO/IEC 14496-12, 8.2 to 8.8).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "media/core/display_matrix.h"
#include "media/mp4/box.h"
#include "media/mp4/sample_entry.h"

namespace kvx::mp4 {

/// The entries of a table box, still as they stand in the file. All `count` of them are there.
struct Table {
    uint32_t count = 0;
    ByteCursor entries;
};

struct SampleTables {
    Table time_to_sample;
    Table composition_offsets;
    Table sync_samples;
    Table sample_to_chunk;
    Table chunk_offsets;
    size_t chunk_offset_size = 4;
    /// Chunk offsets that damage moved, as they are read in place of those of `chunk_offsets`, by chunk from 1.
    struct MendedOffset {
        uint32_t chunk = 0;
        uint64_t offset = 0;
    };
    std::vector<MendedOffset> mended_offsets;  ///< Sorted by chunk
    uint32_t sample_count = 0;
    uint32_t constant_size = 0;  ///< 0: `sizes` lists them.
    ByteCursor sizes;
    /// Of each entry of `sizes`: 32 in "stsz"; 4, 8 or 16 in "stz2", where two of 4 bits share a byte, the first in
    /// its high half (8.7.3.3).
    int size_bits = 32;
    /// The boxes that every sample table holds (8.5.2, 8.6.1.2, 8.7.3, 8.7.4, 8.7.5), as far as they were read: each
    /// box's type, the 64-bit and compact forms under the type of the usual one.
    std::vector<uint32_t> read_boxes;

    /// The type of the first box that every sample table holds and this one lacks; 0 where it lacks none.
    uint32_t missing_box() const;
};

struct Timing {
    uint32_t time_scale = 0;
    uint64_t duration = 0;

    double seconds(double ticks) const { return time_scale ? ticks / time_scale : 0; }
    double duration_in_seconds() const { return seconds(static_cast<double>(duration)); }
};

enum class MediaKind { kOther, kVideo, kSound };

/// The first edit of a track that presents media, with the empty edits before it (8.6.6). Of later edits only whether
/// one presents media is read.
struct Edit {
    uint64_t delay = 0;      ///< In ticks of the movie: the empty edits.
    int64_t media_time = 0;  ///< In ticks of the track: the composition time presented first.
    uint64_t duration = 0;   ///< In ticks of the movie: how long the media plays; 0 to the end.
    /// Whether an encoder's note beside the media states it, and not the track's edit list: a decoder gives the
    /// priming, which only an output that presents the sound leaves out.
    bool is_noted = false;
};

struct TrackBox {
    uint32_t track_id = 0;
    /// tkhd's track_enabled: a disabled track is treated as if it were not present (ISO/IEC 14496-12 8.3.2).
    bool track_enabled = true;
    /// tkhd's matrix (8.3.2).
    DisplayMatrix matrix;
    uint32_t depends_on_track_id = 0;
    Timing timing;
    /// mdhd's language, an ISO 639-2/T code; empty where it tells none.
    std::string language;
    MediaKind kind = MediaKind::kOther;
    SampleEntry entry;                 ///< The first of `entries`, which describes the track
    std::vector<SampleEntry> entries;  ///< All of them, numbered from 1 in "stsc"
    SampleTables tables;
    std::optional<Edit> edit;
    /// The innermost box that damage left unreadable, or whose content can't be right; 0 where the track can be read.
    uint32_t damaged_box = 0;
    /// Where `damaged_box` begins in the movie box's bytes, where it is known, and the sample table (stbl).
    const uint8_t* damaged_box_at = nullptr;
    const uint8_t* sample_table_at = nullptr;
    /// The first box whose size runs past the box that holds it, which is read up to the end of that one; no header
    /// for none, as damage may leave its type 0.
    BoxPlace oversized_box;
    /// Whether the track holds no media box (mdia), which every track holds (8.4.1): damage hid it.
    bool lacks_media = false;
};

/// What a sample of a fragment has unless it says otherwise.
struct SampleDefaults {
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
};

struct TrackExtends {
    uint32_t track_id = 0;
    SampleDefaults defaults;
};

/// Points into the bytes that it was parsed from.
struct Movie {
    Timing timing;
    std::vector<TrackBox> tracks;
    std::vector<TrackExtends> extends;  ///< Not empty in a fragmented file.
    bool has_movie_extends = false;     ///< It holds a movie extends box (8.8.1), even one that extends no track.
    /// mvhd's next_track_ID (8.2.2), above the number of every track; 0 where the header tells none.
    uint32_t next_track_id = 0;
    /// The first of its boxes whose size runs past the movie box, which ends there; no header for none.
    BoxPlace oversized_box;
};

std::optional<Movie> parse_movie(ByteSpan moov);

}  // namespace kvx::mp4
