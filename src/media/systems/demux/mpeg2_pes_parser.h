// What the parsers of program and transport streams share: tracks made from a program map, and private audio headers.
#pragma once

#include "media/systems/demux/program_tables.h"
#include "media/systems/demux/stream_parser.h"

namespace kvx {

/// `kUnknown` for a stream type that says too little, or names a codec that has no track type.
TrackType TrackTypeOfStreamType(systems::StreamType type);
/// The type of the track that a stream of the map makes, as its descriptors may tell it.
TrackType TrackTypeOfMapEntry(const systems::ProgramMap& map, const systems::ProgramMapEntry& entry);

/// A stream id tells video from sound but not the coding (ISO/IEC 13818-1 Table 2-22), which without a map that names
/// it only the stream itself tells: a sequence header, a visual object sequence or layer, or sequence parameter sets
/// come before any picture that can be decoded. An MPEG picture tells it too, by its first slice behind its header
/// and extensions, which neither of the others has behind a code of 0. `kUnknown` until one of them comes.
TrackType video_coding_of(ByteSpan payload);

/// Whether `bytes` hold the major sync of MLP, with which the access units open that a decoder may begin at: its
/// format_sync, 0xF8726FBA or 0xF8726FBB, and four bytes behind that its signature, 0xB752. Other sound holds these 47
/// bits by chance once in 2^47 places.
bool holds_mlp_major_sync(ByteSpan bytes);

class Mpeg2PesParser : public StreamParser {
public:
    using StreamParser::StreamParser;

protected:
    /// Adds a track for each stream of the map that is new and whose kind can be told.
    void AddPmtTracks(const systems::ProgramMap& map);
    /// A track for the stream of one entry of the map, whatever tracks its PID has; `kNoTrack` for a stream that is
    /// no audio, video or data.
    int AddTrackOfEntry(const systems::ProgramMap& map, const systems::ProgramMapEntry& entry);

    /// Takes the LPCM header, of `header_size` bytes, off `payload`, and notes the format that it tells.
    static void strip_lpcm_header(Mpeg2TrackInfo& track, ByteSpan& payload, size_t header_size);
};

}  // namespace kvx
