#include "support/judge.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace support {
namespace {

// The static builds crash when they load this system's iconv modules.
const std::string kToolPrefix = "GCONV_PATH=/nonexistent '" CORVANA_TOOLS "'/";

CommandResult succeeded(CommandResult result, const std::string& arguments) {
    if (result.exit_status != 0) throw std::runtime_error("the judge failed on " + arguments + "\n" + result.messages);
    return result;
}

Bytes decode_strictly(const std::string& path, const std::string& input_options, const std::string& output_options) {
    CommandResult result = run_ffmpeg("-err_detect +explode+bitstream+buffer -flags +bitexact+unaligned " +
                                      input_options + " -i '" + path + "' " + output_options + " -");
    EXPECT_TRUE(result.silent_success()) << path << ": " << result.messages;
    return std::move(result.output);
}

// Where the options of a command's output begin: behind the last input, as ffmpeg takes every option that follows it
// for the first output. Words are split as the shell splits them.
size_t first_output_option(const std::string& arguments) {
    size_t after_input = 0;
    bool input_next = false;
    for (size_t at = 0; at < arguments.size();) {
        if (std::isspace(static_cast<unsigned char>(arguments[at]))) {
            ++at;
            continue;
        }
        const size_t start = at;
        for (char quote = 0;
             at < arguments.size() && (quote || !std::isspace(static_cast<unsigned char>(arguments[at]))); ++at) {
            if (quote ? arguments[at] == quote : arguments[at] == '\'' || arguments[at] == '"')
                quote = quote ? 0 : arguments[at];
            else if (arguments[at] == '\\' && quote != '\'')
                ++at;
        }
        at = std::min(at, arguments.size());
        if (input_next) after_input = at;
        input_next = arguments.compare(start, at - start, "-i") == 0;
    }
    return after_input;
}

// A fixture must come out the same on every machine and under any load, else it could pass a tolerance on one run and
// fail it on the next. The judge's video encoders take a thread for each processor that they find, and on several
// threads their bytes follow the count and the load (its MPEG-2 encoder gave 7 streams in 30 runs of one clip on a
// loaded machine): every output is coded on one thread. Its VP8 encoder, against a real-time deadline, picks its speed
// from how long the frames before took, so that a loaded machine gets other bytes: each such use is held to the speed
// that it starts with, which a negative -cpu-used fixes. A -threads or -cpu-used that the test itself gives still
// counts, as it comes later.
std::string repeatable(std::string arguments) {
    static const std::regex real_time(R"((^|\s)(-deadline\s+realtime)(?=\s|$))");
    arguments.insert(first_output_option(arguments), " -threads 1 ");
    return std::regex_replace(arguments, real_time, "$1$2 -cpu-used -4");
}

}  // namespace

CommandResult run_command(const std::string& command) {
    const TempDir folder;
    const std::string output = folder / "output", messages = folder / "messages";
    const int status = std::system(("(" + command + ") </dev/null >'" + output + "' 2>'" + messages + "'").c_str());
    const Bytes message_bytes = read_file(messages);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(output),
            std::string(message_bytes.begin(), message_bytes.end())};
}

CommandResult run_ffmpeg(const std::string& arguments) {
    return run_command(kToolPrefix + "ffmpeg -v error -y " + repeatable(arguments));
}

Bytes ffmpeg(const std::string& arguments) {
    return succeeded(run_ffmpeg(arguments), arguments).output;
}

std::string ffprobe(const std::string& arguments) {
    std::string text = succeeded(run_command(kToolPrefix + "ffprobe -v error " + arguments), arguments).text();
    while (text.ends_with('\n')) text.pop_back();
    return text;
}

FrameListing ffmpeg_frame_listing(const std::string& arguments) {
    const Bytes listing = ffmpeg(arguments + " -f framemd5 -");
    std::istringstream lines(std::string(listing.begin(), listing.end()));
    FrameListing frames;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#tb 0: "))
            std::sscanf(line.c_str(), "#tb 0: %ld/%ld", &frames.numerator, &frames.denominator);
        long stream = 0;
        FrameListing::Row row;
        char hash[64];
        if (line[0] != '#' && std::sscanf(line.c_str(), "%ld, %ld, %ld, %ld, %*d, %63s", &stream, &row.decoded,
                                          &row.presented, &row.duration, hash) == 5) {
            row.hash = hash;
            frames.rows.push_back(std::move(row));
        }
    }
    return frames;
}

std::vector<std::string> ffmpeg_picture_hashes_from(const std::string& path, double seconds,
                                                    const std::string& stream) {
    FrameListing listing = ffmpeg_frame_listing("-i " + path + " -map 0:" + stream + " -vsync passthrough");
    std::vector<std::string> hashes;
    for (FrameListing::Row& row : listing.rows) {
        if (listing.seconds(row.presented + row.duration) > seconds + 1e-6) hashes.push_back(std::move(row.hash));
    }
    return hashes;
}

double ffprobe_start_time(const std::string& path, const std::string& stream) {
    return std::stod(
        ffprobe("-select_streams " + stream + " -show_entries stream=start_time -of default=nw=1:nk=1 " + path));
}

double ffprobe_first_sound_time(const std::string& path) {
    std::istringstream frames(
        ffprobe("-select_streams a -show_entries frame=pts_time -of csv=p=0 -read_intervals %+#32 " + path));
    for (std::string line; std::getline(frames, line);)
        if (!line.empty()) return std::stod(line);
    return NAN;
}

int ffprobe_picture_count(const std::string& path) {
    const std::string counted =
        ffprobe("-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of default=nw=1:nk=1 " + path);
    // A transport stream lists the stream again under its programme.
    return std::stoi(counted.substr(0, counted.find('\n')));
}

std::vector<size_t> ffprobe_packet_positions(const std::string& path) {
    std::istringstream lines(ffprobe("-show_entries packet=pos -of csv=p=0 " + path));
    std::vector<size_t> positions;
    // A packet with side data, as the judge gives the first one behind an encoder's delay, lists it on lines of
    // its own, which hold no position.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) positions.push_back(std::stoul(line));
    return positions;
}

Bytes ffmpeg_decode_video(const std::string& path, const std::string& input_options) {
    return decode_strictly(path, input_options, "-map 0:v:0 -vsync 0 -f rawvideo");
}

std::vector<int16_t> ffmpeg_decode_audio(const std::string& path, const std::string& input_options) {
    return samples_of<int16_t>(decode_strictly(path, input_options, "-map 0:a:0 -f s16le"));
}

int time_top_first_frames_as_whole(Bytes& stream) {
    const Bytes top_first = {0, 0, 1, 0x06, 0x01, 0x01, 0x32, 0x80}, whole = {0, 0, 1, 0x06, 0x01, 0x01, 0x04, 0x80};
    int retimed = 0;
    for (auto at = stream.begin();
         (at = std::search(at, stream.end(), top_first.begin(), top_first.end())) != stream.end(); ++retimed)
        at = std::copy(whole.begin(), whole.end(), at);
    return retimed;
}

}  // namespace support
