// The same job as a host runs it from a file and as a host that streams runs it: a container's bytes pushed in
// pieces, or the packets of its streams pushed as they come, and the output written to a file or pulled.
//
//     const JobResult read = run_fed(file_feed(path), file_output(out, copies()));
//     const JobResult pushed = run_fed(pushed_bytes_feed(path, StreamType::MpegTs, 188), file_output(out2, copies()));
//     EXPECT_EQ(pushed, read);
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "jobs/support/job.h"

namespace jobs {

/// Where a job's input comes from. A job takes its sockets for its own, so a feed serves one job.
struct Feed {
    std::string name;
    std::vector<Socket> sockets;
    /// Pushed bytes or packets, in the order the host pushes them, each to the input of its `output_index`; empty for
    /// a file.
    std::vector<Packet> pushed;
};

/// The file as a file socket without pins, which the job probes.
Feed file_feed(const std::string& path, double seek_time = 0);
/// The file's bytes pushed into a socket of the container type without pins, in pieces of `size` bytes; a size of 0
/// cuts pieces of random sizes up to 64 KiB, the same each time.
Feed pushed_bytes_feed(const std::string& path, int container_type, size_t size, double seek_time = 0);
Feed pushed_bytes_feed(std::span<const uint8_t> bytes, int container_type, size_t size, const std::string& name);
/// The feed's one socket described by the pins that the probe gives the file, so that the job is built at `open`.
Feed with_probed_pins(Feed feed, const std::string& path);
/// How pushed packets are described.
enum class Framing {
    AsPulled,  ///< By the probe's pins, with the framing of a pulled copy
    AsProbed,  ///< By the probe's pins as they are
};
/// The packets that a copy of the file's streams gives a host, pushed in the order it gives them, each stream into an
/// input of its own with the pin that the probe describes.
Feed pushed_packets_feed(const std::string& path, double seek_time = 0, Framing framing = Framing::AsPulled);

/// A file of the path's extension, or with an empty path the host pulls the packets.
struct OutputKind {
    std::string path;
    Pins pins;
};

struct JobResult {
    Outcome outcome;
    Bytes file;                   ///< What the file holds, if it was written
    std::vector<Packet> packets;  ///< Pulled
    bool operator==(const JobResult& other) const;
    friend std::ostream& operator<<(std::ostream& out, const JobResult& result);
};

/// Runs the job to its end, or until it fails or the host stops it; the output file is read and deleted.
JobResult run_fed(const Feed& feed, const OutputKind& output, TranscoderCallback* host = nullptr);

/// Where two results first differ, or nothing where they are equal.
std::optional<std::string> difference(const JobResult& expected, const JobResult& actual);

}  // namespace jobs
