// What the parsers of program and transport streams share: tracks made from a program map, and private audio headers.
#pragma once

#include "media/systems/demux/program_tables.h"
#include "media/systems/demux/stream_parser.h"

namespace kvx {

/// `kUnknown` for a stream type that says too little, or names a codec that has no track type.
TrackType TrackTypeOfStreamType(systems::StreamType type);
/// The type of the track that a stream of the map makes, as its descriptors may tell it.
TrackType TrackTypeOfMapEntry(const systems::ProgramMap& map, const systems::ProgramMapEntry& entry);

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
