// Describes and runs jobs as a host does:
//
//     EXPECT_EQ(run(file_socket("in.wav"), file_socket("out.aac", {audio_of(StreamType::Aac)})), kSuccess);
//     EXPECT_TRUE(transcode("--audio aac in.wav out.aac").silent_success());
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "corvana/corvana.h"
#include "support/fallible_stream.h"
#include "support/files.h"
#include "support/judge.h"

namespace jobs {

using namespace kovix;
using namespace kovix::codecs;
using namespace kovix::corvana;
using namespace support;

/// Descriptions that state only the stream type. `StreamType::Unknown` asks for a copy.
Ref<VideoStreamInfo> video_of(int stream_type, int subtype = StreamSubType::Unknown);
Ref<AudioStreamInfo> audio_of(int stream_type, int subtype = StreamSubType::Unknown);
/// Progressive frames.
Ref<VideoStreamInfo> raw_video(int width, int height, double frame_rate = 25, int color_format = ColorFormat::YUV420);
Ref<AudioStreamInfo> pcm(int sample_rate, int channels, int bits = 16, int flags = 0);

using Pins = std::vector<Ref<StreamInfo>>;
using Socket = Ref<MediaSocket>;

/// Asks for a copy of the video and of the audio.
inline Pins copies() {
    return {video_of(StreamType::Unknown), audio_of(StreamType::Unknown)};
}

Socket file_socket(const std::string& path, const Pins& pins = {}, int type = StreamType::Unknown);
Socket stream_socket(Stream& stream, int type, const Pins& pins = {});
/// For pushing or pulling.
Socket host_socket(const Pins& pins, int type = StreamType::Unknown);

/// Outcomes are equal when facility and code are.
struct Outcome {
    int facility = ErrorFacility::Success;
    int code = 0;
    std::string text{};

    static Outcome of(const error::ErrorInfo& error);
    bool operator==(const Outcome& other) const { return facility == other.facility && code == other.code; }
    friend std::ostream& operator<<(std::ostream& out, const Outcome& outcome);
};

inline const Outcome kSuccess;
inline Outcome codec_error(int code) {
    return {ErrorFacility::Codec, code};
}
inline Outcome transcoder_error(int code) {
    return {ErrorFacility::Transcoder, code};
}

struct Packet {
    Bytes bytes;
    double start_time = kNoTime;
    double end_time = kNoTime;
    int flags = 0;
    int output_index = 0;
};

Ref<MediaSample> sample_of(std::span<const uint8_t> bytes, double start_time = kNoTime);
/// Cuts bytes into pieces of `size`, of which the last may be shorter.
std::vector<Packet> pieces_of(std::span<const uint8_t> bytes, size_t size);
Bytes joined(const std::vector<Packet>& packets);

/// A transcoder with its sockets, not yet open, and a use of the library.
class Job {
public:
    Job(const std::vector<Socket>& inputs, const std::vector<Socket>& outputs);
    Job(const Socket& input, const Socket& output) : Job(std::vector{input}, std::vector{output}) {}
    ~Job();

    Transcoder* operator->() const { return transcoder_.get(); }
    Outcome outcome() const { return Outcome::of(*transcoder_->error()); }

    /// Opens, runs and closes.
    Outcome run();
    /// Pulls until that fails; `outcome` then tells why.
    std::vector<Packet> pull_all();
    /// Opens, pushes the packets to input 0, pulls only when it is full, ends it and pulls the rest. A failure on the
    /// way fails the running test.
    std::vector<Packet> push_and_pull(const std::vector<Packet>& input);

private:
    Ref<Transcoder> transcoder_;
};

inline Outcome run(const Socket& input, const Socket& output) {
    return Job(input, output).run();
}

/// Keeps what a job reports of its progress.
class ProgressRecorder : public TranscoderCallback {
public:
    void onProgress(double current_time, double total_time) override {
        times.push_back(current_time);
        total = total_time;
    }

    std::vector<double> times;
    double total = 0;  ///< As the last report gave it
};

/// All that this process has read from files and pipes so far, through any call.
uint64_t bytes_read_by_process();

/// The first `count` processors that this process may run on, as `taskset -c` takes them ("3,4,6"), or "" where it
/// may run on fewer: which they are depends on the machine.
std::string first_processors(int count);

/// The path of an example host.
std::string example_host(const std::string& name);
/// Run the example hosts; the arguments are quoted as for the shell.
CommandResult transcode(const std::string& arguments);
CommandResult probe(const std::string& arguments);
/// Whether a host refused a job as it should: with exit status 1, every cause in its messages, and no file at `output`
/// (when one is named).
///
///     EXPECT_TRUE(refused(transcode("--video h264 in.wav out.mp4"), {"No chain ("}, "out.mp4"));
testing::AssertionResult refused(const CommandResult& result, const std::vector<std::string>& causes,
                                 const std::string& output = {});
/// The same for a job run through the interface: it ended as `expected`, with every cause in its text.
testing::AssertionResult refused(const Outcome& outcome, const Outcome& expected,
                                 const std::vector<std::string>& causes, const std::string& output = {});
/// In what the probe host printed, the duration of the first stream of a kind ("v" or "a"), or -1.
double probed_duration(const std::string& probed, const std::string& kind);
/// The hashes of the pictures that the judge shows of a file, in the order shown, where both decoders take all of it
/// without a word: the judge, strict about damage, warns of nothing, and our own decoder writes a raw picture of
/// `width` by `height` for each that the judge shows.
std::vector<std::string> pictures_decoded_silently(const std::string& path, int width, int height);
/// The steps between the times at which the pictures of a file are shown, in ticks of its clock as the judge lists
/// them, each once: one step for pictures of one rate.
std::set<long> presentation_steps(const std::string& path);

}  // namespace jobs
