/*
 * Turns ffmpeg's output into units that tests can compare and multiplex again. A path from fixture
 * goes to sources_of, which demultiplexes the file into at most one video and one audio Source.
 * multiplex feeds these to the muxer and returns the stream, which scratch_file puts on disk for
 * packet_times and copied_payload to examine with ffprobe and ffmpeg. read_all and multiplex
 * report a bad status through EXPECT, so they still return what they have.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

namespace kvx {
namespace {

// The names are bare numbers, 0, 1, 2 and so on, without an extension, so arguments given to
// fixture have to name the output format with -f.
std::string fresh_path() {
    static const support::TempDir folder;
    static int count = 0;
    return folder / std::to_string(count++);
}

}  // namespace

std::string fixture(const std::string& arguments) {
    static std::map<std::string, std::string> made;
    std::string& path = made[arguments];
    // path refers to the map's entry, so the assignment inside the command also records the file,
    // and equal arguments later skip ffmpeg.
    if (path.empty()) support::ffmpeg("-v fatal " + arguments + " " + (path = fresh_path()));
    return path;
}

std::string scratch_file(ByteSpan bytes) {
    const std::string path = fresh_path();
    support::write_file(path, bytes);
    return path;
}

// Copies the bytes, because read_all reuses one MediaData for the next unit.
Unit unit_of(const MediaData& data) {
    return {{data.Data().begin(), data.Data().end()}, data.StartTime(), data.EndTime(), data.frame_type};
}

Bytes joined(const std::vector<Unit>& units) {
    Bytes bytes;
    for (const Unit& unit : units) bytes.insert(bytes.end(), unit.bytes.begin(), unit.bytes.end());
    return bytes;
}

OpenFile::OpenFile(Bytes bytes, int flags) : reader(std::move(bytes)) {
    SplitterParams params;
    params.flags = ThreadedDemuxer::kAllAudioAndVideo | flags;
    params.reader = &reader;
    status = demuxer.Init(&params);
    demuxer.GetInfo(&info);
}

int OpenFile::find(bool (*is_kind)(TrackType)) const {
    // A null info gives -1, as a missing kind does.
    for (int track = 0; info && track < std::ssize(info->tracks); ++track)
        if (is_kind(info->tracks[track]->type)) return track;
    return -1;
}

std::vector<Unit> OpenFile::read_all(int track) {
    std::vector<Unit> units;
    MediaData data;
    while ((status = demuxer.LockNextData(&data, track)) == Status::kOk) units.push_back(unit_of(data));
    EXPECT_EQ(status, Status::kEndOfStream);
    return units;
}

std::vector<Source> sources_of(const std::string& path) {
    OpenFile file(path);
    std::vector<Source> sources;
    if (const int track = file.find(is_video); track >= 0) {
        VideoStreamRecord record = *file.info->tracks[track]->video();
        // The record is a copy, so clearing the id leaves the demultiplexer's info as it was.
        record.stream_id = 0;
        sources.push_back({{record}, file.read_all(track)});
    }
    if (const int track = file.find(is_audio); track >= 0) {
        AudioStreamRecord record = *file.info->tracks[track]->audio();
        record.stream_id = 0;
        sources.push_back({{record}, file.read_all(track)});
    }
    return sources;
}

Bytes multiplex(SystemStreamType type, const std::vector<Source>& sources, MPEG2MuxerParams params, bool held) {
    support::MemoryWriter writer;
    params.system_type = type;
    params.writer = &writer;
    for (const Source& source : sources) params.inputs.push_back(source.input);
    MPEG2Muxer muxer;
    EXPECT_EQ(muxer.Init(&params), Status::kOk);
    std::vector<std::shared_ptr<const Bytes>> holders;
    for (int input = 0; input < std::ssize(sources); ++input) {
        for (const Unit& unit : sources[input].units) {
            if (held) holders.push_back(std::make_shared<const Bytes>(unit.bytes));
            MediaData data(held ? ByteSpan(*holders.back()) : ByteSpan(unit.bytes));
            if (held) data.holder = holders.back();
            data.SetTimeStamps(unit.pts, unit.dts);
            EXPECT_EQ(muxer.PutData(&data, input), Status::kOk);
        }
        EXPECT_EQ(muxer.PutEndOfStream(input), Status::kOk);
    }
    EXPECT_EQ(muxer.Flush(), Status::kOk);
    // Checked while the muxer still exists: its destructor can't be what releases the units.
    // Without held the list is empty and this passes.
    EXPECT_TRUE(std::ranges::all_of(holders, [](const auto& holder) { return holder.use_count() == 1; }));
    return std::move(writer.bytes);
}

std::vector<double> packet_times(const std::string& path, const std::string& stream, const std::string& field) {
    // With nofillin, ffprobe leaves absent times as N/A instead of working them out; "0.5 N/A 0.6"
    // becomes 0.5, kNoTime, 0.6.
    std::istringstream lines(support::ffprobe("-probesize 50M -fflags +nofillin -select_streams " + stream +
                                              " -show_entries packet=" + field + " -of default=nw=1:nk=1 " + path));
    std::vector<double> times;
    for (std::string line; lines >> line;) times.push_back(line == "N/A" ? kNoTime : std::stod(line));
    return times;
}

Bytes copied_payload(const std::string& path, const std::string& stream) {
    // Stream copy drops leading non-key frames by default; copyinkf keeps them, so the payload is
    // complete.
    return support::ffmpeg("-probesize 50M -i " + path + " -map 0:" + stream + " -c copy -copyinkf -f data -");
}

}  // namespace kvx
