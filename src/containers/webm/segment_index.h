// Lists the frames of every VP8 and Vorbis track of a WebM file, in one pass of libwebm's parser.
#pragma once

#include <webm/dom_types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "api/stream_reader.h"
#include "primitives/bitstream/byte_cursor.h"

namespace kovix::codecs::webm_file {

inline constexpr char kVp8CodecId[] = "V_VP8", kVorbisCodecId[] = "A_VORBIS";
/// Opus (RFC 7845), which is described but not decoded here.
inline constexpr char kOpusCodecId[] = "A_OPUS";

struct FrameLocation {
    int64_t position;
    uint32_t size;
    bool key;
    /// The frame's first byte, where the index has read it: of a Vorbis packet, it holds the packet type and the mode
    /// number, which tell the block size (Vorbis I, 4.3.1).
    bool has_first_byte = false;
    uint8_t first_byte = 0;
    /// That of its block, which may hold several frames, less the track's CodecDelay; from the earliest block where
    /// one lies before the segment's start.
    double time;
    /// Seconds of its sound that don't belong to the stream: at its end, or where below 0, at its start.
    double discard_padding = 0;
    double duration = 0;  ///< Seconds that it lasts, where its group says; else 0.
    bool laced = false;   ///< Behind the first frame of its block, which alone has the block's time.
};

struct IndexedTrack {
    webm::TrackEntry entry;
    uint64_t entry_position = 0;  ///< Where the track entry's element begins
    std::vector<FrameLocation> frames;
};

struct SegmentIndex {
    std::vector<IndexedTrack> tracks;
    double duration = 0;      ///< Where the segment ends; 0 where it doesn't say.
    double time_unit = 1e-3;  ///< Seconds of one step of the block times (the segment's TimecodeScale).
    /// Damage is passed over up to the next cluster, if one begins within this many bytes.
    static constexpr size_t kMostDamageBytes = 64 << 20;
    /// Damage within the segment that no cluster follows within `kMostDamageBytes`, named with the element where it
    /// lies, or damage in the list of tracks. Empty for an intact file, for one that is only cut short, and for one
    /// whose damage lies within that bound of its end.
    std::string damage;
    /// The same for damage in the list of tracks, which may hide tracks of the file; empty where that list is whole.
    std::string tracks_damage;
    /// Blocks whose laces state more bytes than the block holds, which are passed over whole, and the first of them:
    /// "a SimpleBlock of 200 bytes at byte 5230". Where their bytes come to more than `kMostDamageBytes`, `damage`
    /// names the first.
    size_t misfit_blocks = 0;
    std::string first_misfit_block;
};

/// Nothing for a file that is not WebM or has no readable list of tracks, and then `fault` says why. A Vorbis track's
/// identification header whose rate damage changed takes the rate that its track entry states and its blocks show.
std::optional<SegmentIndex> index_segment(StreamReader& input, std::string& fault);

/// The packets of a Xiph lace, as a Vorbis track's CodecPrivate holds its three headers: their count less one, then
/// each size but the last as a sum of bytes.
std::deque<kvx::ByteSpan> split_lace(kvx::ByteCursor lace);

}  // namespace kovix::codecs::webm_file
