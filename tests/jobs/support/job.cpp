/*
 * Builds the descriptions, sockets and samples that tests hand to a transcoder, drives the job and
 * turns its end into values to compare. Job holds the transcoder, which either runs by itself or
 * has packets pushed and pulled through it. Because a pull loop ends by failing, the error it
 * leaves tells whether the job wants input, is done or has broken. Further helpers run the example
 * hosts and the ffmpeg tools and check or extract what they print.
 */
#include "jobs/support/job.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace jobs {

Ref<VideoStreamInfo> video_of(int stream_type, int subtype) {
    auto video = adopt(crv_create_video_stream_info());
    video->setStreamType(stream_type);
    video->setStreamSubType(subtype);
    return video;
}

Ref<AudioStreamInfo> audio_of(int stream_type, int subtype) {
    auto audio = adopt(crv_create_audio_stream_info());
    audio->setStreamType(stream_type);
    audio->setStreamSubType(subtype);
    return audio;
}

Ref<VideoStreamInfo> raw_video(int width, int height, double frame_rate, int color_format) {
    auto video = video_of(StreamType::UncompressedVideo);
    video->setFrameWidth(width);
    video->setFrameHeight(height);
    video->setFrameRate(frame_rate);
    video->setColorFormat(color_format);
    video->setScanType(ScanType::Progressive);
    return video;
}

Ref<AudioStreamInfo> pcm(int sample_rate, int channels, int bits, int flags) {
    auto audio = audio_of(StreamType::Lpcm);
    audio->setSampleRate(sample_rate);
    audio->setChannels(channels);
    audio->setBitsPerSample(bits);
    audio->setPcmFlags(flags);
    return audio;
}

Socket host_socket(const Pins& pins, int type) {
    Socket socket = adopt(crv_create_media_socket());
    socket->setStreamType(type);
    for (const Ref<StreamInfo>& info : pins) {
        const auto pin = adopt(crv_create_media_pin());
        pin->setStreamInfo(info.get());
        socket->pins()->add(pin.get());
    }
    return socket;
}

Socket file_socket(const std::string& path, const Pins& pins, int type) {
    Socket socket = host_socket(pins, type);
    socket->setFile(toUtf16(path).c_str());
    return socket;
}

// The socket is given the address of the caller's object, so a HostStream, which counts no
// references, has to outlive the job.
Socket stream_socket(Stream& stream, int type, const Pins& pins) {
    Socket socket = host_socket(pins, type);
    socket->setStream(&stream);
    return socket;
}

// Message, hint and component are joined with " | ", so a search for a cause finds it in whichever
// of the three holds it.
Outcome Outcome::of(const error::ErrorInfo& error) {
    return {error.facility(), error.code(),
            toUtf8(error.message()) + " | " + toUtf8(error.hint()) + " | " + toUtf8(error.component())};
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << "facility " << outcome.facility << ", code " << outcome.code << ' ' << outcome.text;
}

// The end time and flags aren't set here; callers that push packets add them.
Ref<MediaSample> sample_of(std::span<const uint8_t> bytes, double start_time) {
    const auto buffer = adopt(crv_create_media_buffer(0));
    buffer->append(bytes.data(), static_cast<int>(bytes.size()));
    auto sample = adopt(crv_create_media_sample());
    sample->setBuffer(buffer.get());
    sample->setStartTime(start_time);
    return sample;
}

// Ten bytes in pieces of 4 give 4, 4 and 2. The size has to be above 0, or the offset would never
// move.
std::vector<Packet> pieces_of(std::span<const uint8_t> bytes, size_t size) {
    std::vector<Packet> pieces;
    for (size_t offset = 0; offset < bytes.size(); offset += size) {
        const auto piece = bytes.subspan(offset, std::min(size, bytes.size() - offset));
        pieces.push_back({Bytes(piece.begin(), piece.end())});
    }
    return pieces;
}

Bytes joined(const std::vector<Packet>& packets) {
    Bytes bytes;
    for (const Packet& packet : packets) bytes.insert(bytes.end(), packet.bytes.begin(), packet.bytes.end());
    return bytes;
}

// Sockets are added in the order given, and push and pull name them by that position.
Job::Job(const std::vector<Socket>& inputs, const std::vector<Socket>& outputs)
    : transcoder_(adopt(crv_create_transcoder())) {
    crv_initialize();
    for (const Socket& input : inputs) transcoder_->inputs()->add(input.get());
    for (const Socket& output : outputs) transcoder_->outputs()->add(output.get());
}

Job::~Job() {
    // The member would otherwise be destroyed after this body, and so after the library was shut
    // down.
    transcoder_.reset();
    crv_shutdown();
}

Outcome Job::run() {
    const bool succeeded = transcoder_->open() && transcoder_->run();
    // Taken before the close so that the two can be compared: closing must not bring up an error
    // that the run didn't report.
    const Outcome before_close = outcome();
    // The returned flag and the recorded error have to agree, whether opening or running failed.
    EXPECT_EQ(succeeded, before_close == kSuccess) << before_close;
    transcoder_->close();
    EXPECT_EQ(outcome(), before_close) << "a run has to finish its outputs";
    return outcome();
}

std::vector<Packet> Job::pull_all() {
    std::vector<Packet> packets;
    const auto sample = adopt(crv_create_media_sample());
    // The pull sets the index to the output that the packet came from. The one sample is used for
    // every pull, so its bytes are copied out before the next.
    for (int index = 0; transcoder_->pull(index, sample.get());) {
        const uint8_t* data = sample->buffer()->data();
        packets.push_back({Bytes(data, data + sample->buffer()->dataSize()), sample->startTime(), sample->endTime(),
                           sample->flags(), index});
    }
    return packets;
}

std::vector<Packet> Job::push_and_pull(const std::vector<Packet>& input) {
    std::vector<Packet> output;
    // Pulling ends with a failure in any case, so what matters is whether it is the expected one.
    const auto pull_until = [&](const Outcome& expected) {
        const std::vector<Packet> packets = pull_all();
        output.insert(output.end(), packets.begin(), packets.end());
        EXPECT_EQ(outcome(), expected);
        return outcome() == expected;
    };
    // A full input isn't an error here: the sample keeps the bytes that weren't taken, and the
    // caller pulls before pushing it again.
    const auto push = [&](MediaSample* sample) {
        return transcoder_->push(0, sample) || outcome() == transcoder_error(TranscoderError::InputFull);
    };

    bool healthy = transcoder_->open();
    for (const Packet& packet : input) {
        const auto sample = sample_of(packet.bytes, packet.start_time);
        sample->setEndTime(packet.end_time);
        sample->setFlags(packet.flags);
        // Once something has failed, the remaining packets pass through this loop without being
        // pushed.
        while (healthy && sample->buffer()->dataSize() > 0) {
            healthy = push(sample.get());
            // After an accepted push, an outcome other than success can only be the full input,
            // which is relieved by pulling until the job asks for more.
            if (healthy && outcome() != kSuccess) healthy = pull_until(transcoder_error(TranscoderError::InputNeeded));
        }
    }
    // The null sample ends the input. Even if the input is full at that moment, the pulls that
    // follow have to reach the end of the stream.
    healthy = healthy && push(nullptr) && pull_until(codec_error(CodecError::EndOfStream));
    EXPECT_TRUE(healthy) << outcome();
    return output;
}

// Each line of the file is a name and a number, such as "rchar: 4292", and is read as such a pair.
// The result is 0 where the file can't be read.
uint64_t bytes_read_by_process() {
    std::ifstream io("/proc/self/io");
    for (std::string name; io >> name;) {
        uint64_t count = 0;
        if (io >> count && name == "rchar:") return count;
    }
    return 0;
}

std::string first_processors(int count) {
    cpu_set_t mask;
    // Having at least `count` processors in the mask is what guarantees that the loop below ends.
    if (sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < count) return "";
    std::string list;
    for (int cpu = 0; count > 0; ++cpu) {
        // With processors 1, 3 and 5 allowed and a count of 2, processors 0 and 2 are skipped and
        // the list is "1,3".
        if (!CPU_ISSET(cpu, &mask)) continue;
        list += (list.empty() ? "" : ",") + std::to_string(cpu);
        --count;
    }
    return list;
}

std::string example_host(const std::string& name) {
    return CORVANA_BIN "/" + name;
}

CommandResult transcode(const std::string& arguments) {
    return run_command(example_host("transcode") + " " + arguments);
}

CommandResult probe(const std::string& arguments) {
    return run_command(example_host("probe") + " " + arguments);
}

namespace {

// Causes are matched as plain substrings in any order, and the first one not found is reported.
testing::AssertionResult holds_causes_and_left_nothing(const std::string& text, const std::vector<std::string>& causes,
                                                       const std::string& output) {
    for (const std::string& cause : causes)
        if (text.find(cause) == std::string::npos)
            return testing::AssertionFailure() << "no \"" << cause << "\" in: " << text;
    if (!output.empty() && std::filesystem::exists(output))
        return testing::AssertionFailure() << "the refused job left " << output;
    return testing::AssertionSuccess();
}

}  // namespace

testing::AssertionResult refused(const CommandResult& result, const std::vector<std::string>& causes,
                                 const std::string& output) {
    if (result.exit_status != 1)
        return testing::AssertionFailure() << "exit status " << result.exit_status << ", not 1: " << result.messages;
    return holds_causes_and_left_nothing(result.messages, causes, output);
}

testing::AssertionResult refused(const Outcome& outcome, const Outcome& expected,
                                 const std::vector<std::string>& causes, const std::string& output) {
    // This compares facility and code; the text is judged by the causes alone.
    if (outcome != expected) return testing::AssertionFailure() << outcome << ", not " << expected;
    return holds_causes_and_left_nothing(outcome.text, causes, output);
}

double probed_duration(const std::string& probed, const std::string& kind) {
    std::smatch match;
    // A dot doesn't match a line break, so the duration has to stand on the stream's own line. Any
    // kind other than "v" is taken as audio.
    const std::regex line("stream \\d+: " + std::string(kind == "v" ? "video" : "audio") + " .*duration=([0-9.e+-]+)");
    return std::regex_search(probed, match, line) ? std::stod(match[1]) : -1;
}

std::vector<std::string> pictures_decoded_silently(const std::string& path, int width, int height) {
    // Passing frames through without changing their rate keeps one hash for each picture, with
    // none repeated or dropped.
    const CommandResult judged = run_ffmpeg("-v warning -err_detect +explode+bitstream+buffer -i '" + path +
                                            "' -map 0:v -vsync passthrough -f framemd5 -");
    EXPECT_TRUE(judged.silent_success()) << path << ": " << judged.messages;
    std::vector<std::string> hashes;
    std::istringstream lines(judged.text());
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(' ') + 1));
    const std::string pictures = path + ".yuv";
    const CommandResult decoded = transcode("--force --video raw " + path + " " + pictures);
    EXPECT_TRUE(decoded.silent_success()) << path << ": " << decoded.messages;
    // A 4:2:0 picture has a full plane of brightness and two quarter planes of colour, 3/2 bytes
    // per pixel: 320 by 240 takes 115200 bytes, and ten such pictures 1152000.
    EXPECT_EQ(read_file(pictures).size(), hashes.size() * width * height * 3 / 2) << path;
    std::filesystem::remove(pictures);
    return hashes;
}

std::set<long> presentation_steps(const std::string& path) {
    std::istringstream listed(ffprobe("-select_streams v -show_entries packet=pts -of csv=p=0 " + path));
    std::vector<long> times;
    for (std::string line; std::getline(listed, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) times.push_back(std::stol(line));
    // Packets are listed in decoding order, which differs from the order shown where pictures are
    // reordered. Times 0, 3600, 1800 sort to 0, 1800, 3600 and give the one step 1800; unsorted
    // they would give 3600 and -1800.
    std::ranges::sort(times);
    std::set<long> steps;
    // Fewer than two times leave the set empty, and a step of 0 means that two pictures share a
    // time.
    for (size_t i = 1; i < times.size(); ++i) steps.insert(times[i] - times[i - 1]);
    return steps;
}

}  // namespace jobs
