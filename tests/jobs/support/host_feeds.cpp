/*
 * Turns a file or its bytes into the input side of a job, runs that job and reduces it to a result
 * that can be compared with another's. A feed without packets leaves the reading to the job, while
 * one with packets makes run_fed push them in order, each to the input of its index. An output
 * without a path is pulled, so each push there is followed by pulls until the job asks for input.
 * The outcome left by the last call steers each next step, and has to be read before another call
 * is made.
 */
#include "jobs/support/host_feeds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>

namespace jobs {
namespace {

// Sets the time on the object that the reference points to, so a caller may ignore the return
// value, as pushed_bytes_feed does.
Socket with_seek(Socket socket, double seek_time) {
    if (seek_time > 0) socket->setSeekTime(seek_time);
    return socket;
}

// std::to_string writes six decimals, so 1.5 gives " from 1.500000 s".
std::string seek_suffix(double seek_time) {
    return seek_time > 0 ? " from " + std::to_string(seek_time) + " s" : "";
}

/// An MP4 file's movie, tracks and media, and a WebM segment, tell when they were made: a job's output is the same
/// whatever second it ends in when those stamps are left out.
Bytes without_wall_clock(Bytes file) {
    // A field that would run past the end of the file is left whole rather than cleared in part.
    const auto clear = [&](size_t from, size_t count) {
        if (from + count <= file.size()) std::fill_n(file.begin() + static_cast<ptrdiff_t>(from), count, 0);
    };
    // The scan goes byte by byte instead of walking the boxes. It starts at 4 because an MP4 box
    // has its four-byte size before its name.
    for (size_t at = 4; at + 4 <= file.size(); ++at) {
        const std::string_view name(reinterpret_cast<const char*>(&file[at]), 4);
        // The name is followed by a version byte and three bytes of flags, so the creation and
        // modification times start 8 bytes after the name. Version 1 stores them as two 64-bit
        // numbers, 16 bytes, and version 0 as two 32-bit ones, 8 bytes.
        if (name == "mvhd" || name == "tkhd" || name == "mdhd") clear(at + 8, file[at + 4] == 1 ? 16 : 8);
        // DateUTC, an 8-byte integer.
        if (file[at] == 0x44 && file[at + 1] == 0x61 && file[at + 2] == 0x88) clear(at + 3, 8);
    }
    return file;
}

}  // namespace

// The empty packet list is what tells run_fed to let the job read the file itself.
Feed file_feed(const std::string& path, double seek_time) {
    return {"read" + seek_suffix(seek_time), {with_seek(file_socket(path), seek_time)}, {}};
}

Feed pushed_bytes_feed(std::span<const uint8_t> bytes, int container_type, size_t size, const std::string& name) {
    Feed feed{name, {host_socket({}, container_type)}, {}};
    // Size 0 can't go to pieces_of, which steps by the size and would never reach the end.
    if (size > 0) {
        feed.pushed = pieces_of(bytes, size);
        return feed;
    }
    // The seed is fixed and the standard defines this generator's sequence, so a failing cut comes
    // back on the next run.
    std::mt19937 sizes(30);
    for (size_t offset = 0; offset < bytes.size();) {
        // The draw lies between 1 and 65536, never 0, so the offset moves on each time. The
        // minimum trims the last piece: with 100 bytes left and a draw of 5000, the piece is 100
        // bytes.
        const size_t piece = std::min<size_t>(bytes.size() - offset, 1 + sizes() % (64 * 1024));
        // The other fields keep their defaults: no times, no flags, and index 0, which is the
        // feed's one input.
        feed.pushed.push_back({Bytes(bytes.begin() + offset, bytes.begin() + offset + piece)});
        offset += piece;
    }
    return feed;
}

Feed pushed_bytes_feed(const std::string& path, int container_type, size_t size, double seek_time) {
    // The file's bytes are a temporary that lives until this statement ends, which is enough
    // because the other overload copies them into the packets.
    Feed feed = pushed_bytes_feed(
        read_file(path), container_type, size,
        "pushed in " + (size ? std::to_string(size) : std::string("random")) + "-byte pieces" + seek_suffix(seek_time));
    with_seek(feed.sockets[0], seek_time);
    return feed;
}

Feed with_probed_pins(Feed feed, const std::string& path) {
    const auto probe = adopt(crv_create_media_info());
    probe->setInputFile(toUtf16(path).c_str());
    EXPECT_TRUE(probe->open()) << path;
    // When the probe didn't open, the loop is skipped and the feed comes back without added pins,
    // with the failure already recorded.
    for (int index = 0; probe->isOpen() && index < probe->streams()->count(); ++index) {
        const Ref<StreamInfo> stream = adopt(probe->streams()->at(index)->clone());
        const auto pin = adopt(crv_create_media_pin());
        pin->setStreamInfo(stream.get());
        feed.sockets.front()->pins()->add(pin.get());
    }
    feed.name += " with the probe's pins";
    return feed;
}

// Stream i of the probe becomes both input i of the feed and output i of the copying job. That is
// why the output index of a pulled packet can serve unchanged as the input to push it to.
Feed pushed_packets_feed(const std::string& path, double seek_time, Framing framing) {
    const auto probe = adopt(crv_create_media_info());
    probe->setInputFile(toUtf16(path).c_str());
    Feed feed{"pushed as packets" + seek_suffix(seek_time), {}, {}};
    // The feed returned here has neither sockets nor packets.
    if (!probe->open()) {
        ADD_FAILURE() << path << " can't be probed";
        return feed;
    }
    std::vector<Socket> copies;
    for (int index = 0; index < probe->streams()->count(); ++index) {
        // The subtype may be changed below, so the change is made to a clone and not to the
        // probe's own stream.
        const Ref<StreamInfo> stream = adopt(probe->streams()->at(index)->clone());
        if (framing == Framing::AsPulled) {
            // A copy that the host pulls frames H.264 in the byte stream and AAC in ADTS frames, in band with what
            // the file kept apart, and which no pin carries.
            if (stream->streamType() == StreamType::H264) stream->setStreamSubType(StreamSubType::AvcAnnexB);
            if (stream->streamType() == StreamType::Aac) stream->setStreamSubType(StreamSubType::AacAdts);
        }
        feed.sockets.push_back(with_seek(host_socket({stream}), seek_time));
        copies.push_back(host_socket(
            {stream->mediaType() == MediaType::Video ? Ref<StreamInfo>(video_of(0)) : Ref<StreamInfo>(audio_of(0))}));
    }
    // The copying job gets no seek time and so yields the streams from their start. The seek
    // belongs to the feed's sockets, for the job under test to carry out.
    Job source({file_socket(path)}, copies);
    EXPECT_TRUE(source->open()) << source.outcome();
    feed.pushed = source.pull_all();
    // pull_all stops at any failure, so this check tells a complete copy from one that broke off.
    EXPECT_EQ(source.outcome(), codec_error(CodecError::EndOfStream));
    return feed;
}

JobResult run_fed(const Feed& feed, const OutputKind& output, TranscoderCallback* host) {
    const bool pulled = output.path.empty();
    // A pulled stream has an output of its own, by which its packets are told apart.
    std::vector<Socket> outputs;
    // With a path, these sockets are replaced on the next line by one file socket that holds all
    // the pins.
    for (const Ref<StreamInfo>& pin : output.pins) outputs.push_back(host_socket({pin}));
    if (!pulled) outputs = {file_socket(output.path, output.pins)};
    Job job(feed.sockets, outputs);
    if (host) job->setCallback(host);
    JobResult result;
    // Pulling stops when a pull fails, so the outcome after this call is the reason it stopped,
    // and callers test that reason.
    const auto keep_pulled = [&] {
        const std::vector<Packet> packets = job.pull_all();
        result.packets.insert(result.packets.end(), packets.begin(), packets.end());
    };
    bool healthy = job->open();
    if (healthy && feed.pushed.empty() && !pulled) healthy = job->run();
    if (healthy && feed.pushed.empty() && pulled) {
        keep_pulled();
        // For a pulled job, reaching the end of the stream is the failure that means success.
        healthy = job.outcome() == codec_error(CodecError::EndOfStream);
    }
    for (size_t index = 0; healthy && index < feed.pushed.size(); ++index) {
        const Packet& packet = feed.pushed[index];
        const Ref<MediaSample> sample = sample_of(packet.bytes, packet.start_time);
        sample->setEndTime(packet.end_time);
        sample->setFlags(packet.flags);
        // A host pulls what is ready after each push, and again when the input is full, until the input has taken
        // the whole sample.
        do {
            healthy = job->push(packet.output_index, sample.get());
            // This is kept before any pull, since pulling replaces the outcome.
            const bool full = job.outcome() == transcoder_error(TranscoderError::InputFull);
            if (healthy && !full && pulled) keep_pulled();
            if (full && pulled) {
                keep_pulled();
                // A full input made the push return false. If the pulls ended because the job
                // wants input again, the state is healthy and the loop offers the rest of the same
                // sample. With a file output a full input stays a failure.
                healthy = job.outcome() == transcoder_error(TranscoderError::InputNeeded);
            }
        } while (healthy && sample->buffer()->dataSize() > 0);
        // A host that stopped the job pushes nothing more and ends it.
        if (!healthy && job.outcome().text.find("the host stopped the job") != std::string::npos) {
            // Being stopped counts as healthy, so that the code below still ends the inputs and
            // closes the job.
            healthy = true;
            break;
        }
        if (healthy && pulled) healthy = job.outcome() == transcoder_error(TranscoderError::InputNeeded);
    }
    if (healthy && !feed.pushed.empty()) {
        // The end, too, waits for the host to pull what the chain holds.
        for (size_t input = 0; healthy && input < feed.sockets.size(); ++input) {
            // A null sample ends one input. While that is refused because the input is full, the
            // output is pulled and the end is pushed again.
            while (!(healthy = job->push(static_cast<int>(input), nullptr)) && pulled &&
                   job.outcome() == transcoder_error(TranscoderError::InputFull)) {
                keep_pulled();
                // The job has already given its last packet, so this input needs no further push.
                if ((healthy = job.outcome() == codec_error(CodecError::EndOfStream))) break;
                if (!(healthy = job.outcome() == transcoder_error(TranscoderError::InputNeeded))) break;
            }
        }
        if (healthy && pulled) {
            keep_pulled();
            healthy = job.outcome() == codec_error(CodecError::EndOfStream);
        }
        if (healthy && !pulled) healthy = job->flush();
    }
    // Closing may change the outcome, so a failure from before it is kept as the cause. For a
    // healthy job the outcome after closing counts, which lets a failure to finish the file show.
    const Outcome before_close = healthy ? kSuccess : job.outcome();
    job->close();
    result.outcome = healthy ? job.outcome() : before_close;
    if (!pulled && std::filesystem::exists(output.path)) {
        // The file is read after the close and then removed, so a later run on the same path can't
        // find this one's output.
        result.file = without_wall_clock(read_file(output.path));
        std::filesystem::remove(output.path);
    }
    return result;
}

// Equality follows difference, so it compares the outcome's text too, yet accepts another
// interleaving of the outputs and times less than a nanosecond apart.
bool JobResult::operator==(const JobResult& other) const {
    return !difference(*this, other);
}

std::ostream& operator<<(std::ostream& out, const JobResult& result) {
    return out << result.outcome << ", " << result.file.size() << " bytes written, " << result.packets.size()
               << " packets pulled";
}

std::optional<std::string> difference(const JobResult& expected, const JobResult& actual) {
    std::ostringstream text;
    // The equality of outcomes covers facility and code alone, so the text is compared separately.
    if (!(expected.outcome == actual.outcome) || expected.outcome.text != actual.outcome.text) {
        text << "outcome " << actual.outcome << " for " << expected.outcome;
    } else if (expected.file != actual.file) {
        // Where one file is the beginning of the other, this ends at the length of the shorter.
        size_t at = 0;
        while (at < expected.file.size() && at < actual.file.size() && expected.file[at] == actual.file[at]) ++at;
        text << "the file differs from byte " << at << " (" << actual.file.size() << " bytes for "
             << expected.file.size() << ")";
    } else {
        // Each stream in its order; how the streams interleave is the job's to choose.
        const auto of_output = [](const std::vector<Packet>& packets, int output) {
            // The pointers refer to packets in the results being compared, which saves copying
            // their bytes.
            std::vector<const Packet*> kept;
            for (const Packet& packet : packets)
                if (packet.output_index == output) kept.push_back(&packet);
            return kept;
        };
        // Both sides are counted, so an output that just one of them has is compared too, as no
        // packets against some.
        int outputs = 0;
        for (const Packet& packet : expected.packets) outputs = std::max(outputs, packet.output_index + 1);
        for (const Packet& packet : actual.packets) outputs = std::max(outputs, packet.output_index + 1);
        for (int output = 0; output < outputs && text.str().empty(); ++output) {
            const std::vector<const Packet*> want = of_output(expected.packets, output),
                                             got = of_output(actual.packets, output);
            // Running to the longer length reports a wrong packet before a wrong count. With 5
            // wanted, 3 pulled and those 3 equal, index 3 reports 3 packets for 5.
            for (size_t index = 0; index < std::max(want.size(), got.size()); ++index) {
                if (index >= want.size() || index >= got.size()) {
                    text << got.size() << " packets pulled from output " << output << " for " << want.size();
                    break;
                }
                const Packet &a = *want[index], &b = *got[index];
                // Times that sums of another order round apart are one time: no container's clock ticks in a ns.
                const auto same_time = [](double x, double y) { return std::abs(x - y) < 1e-9; };
                if (a.bytes != b.bytes || !same_time(a.start_time, b.start_time) ||
                    !same_time(a.end_time, b.end_time) || a.flags != b.flags) {
                    text << "packet " << index << " of output " << output << " at " << b.start_time << "-" << b.end_time
                         << " s, " << b.bytes.size() << " bytes, flags " << b.flags << ", for one at " << a.start_time
                         << "-" << a.end_time << " s, " << a.bytes.size() << " bytes, flags " << a.flags;
                    break;
                }
            }
        }
    }
    // Each branch that finds a difference writes text, so empty text means the results are equal.
    if (text.str().empty()) return std::nullopt;
    return text.str();
}

}  // namespace jobs
