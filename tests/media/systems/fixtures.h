// Streams made by the judge, and the plumbing that takes them through the demultiplexer and the multiplexer.
#pragma once

#include <string>
#include <vector>

#include "media/systems/demux/threaded_demuxer.h"
#include "media/systems/mux/mpeg2_muxer.h"
#include "support/judge.h"
#include "support/memory_io.h"

namespace kvx {

using support::Bytes;

/// Inputs for the judge, 12 seconds each.
inline const std::string kVideo = "-f lavfi -i testsrc2=s=176x144:r=25:d=12 ";
inline const std::string kAudio = "-f lavfi -i sine=f=440:r=48000:d=12 ";

/// The path of the file that the judge makes from these arguments, once.
std::string fixture(const std::string& arguments);
/// The path of a scratch file with these bytes.
std::string scratch_file(ByteSpan bytes);

struct Unit {
    Bytes bytes;
    double pts = kNoTime;
    double dts = kNoTime;
    FrameType type = FrameType::kNone;
};

Unit unit_of(const MediaData& data);
Bytes joined(const std::vector<Unit>& units);

/// A selective demultiplexer that is open on all audio and video.
struct OpenFile {
    /// `flags` of the demultiplexer besides those that open all audio and video
    explicit OpenFile(Bytes bytes, int flags = 0);
    explicit OpenFile(const std::string& path) : OpenFile(support::read_file(path)) {}

    /// The first track of a kind, or -1.
    int find(bool (*is_kind)(TrackType)) const;
    /// Up to the track's end, which must be a normal one.
    std::vector<Unit> read_all(int track);

    support::MemoryReader reader;
    ThreadedDemuxer demuxer;
    Status status;
    SplitterInfo* info = nullptr;
};

struct Source {
    MuxerInput input;
    std::vector<Unit> units;
};

/// The audio and video tracks of a file, video first.
std::vector<Source> sources_of(const std::string& path);
/// Feeds one source after the other, so the first waits in full. Where `held`, a holder keeps each unit's bytes, and
/// each holder must be let go of by the end.
Bytes multiplex(SystemStreamType type, const std::vector<Source>& sources, MPEG2MuxerParams params = {},
                bool held = false);

/// One field of every packet of a stream ("v" or "a") as the judge finds it in the file; -1 where it is absent.
std::vector<double> packet_times(const std::string& path, const std::string& stream, const std::string& field);
Bytes copied_payload(const std::string& path, const std::string& stream);

}  // namespace kvx
