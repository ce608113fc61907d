// Runs the tests' independent judge, the pinned ffmpeg and ffprobe in build/tools.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

namespace support {

struct CommandResult {
    int exit_status = 0;
    Bytes output;
    std::string messages;  ///< Standard error.

    std::string text() const { return {output.begin(), output.end()}; }
    bool silent_success() const { return exit_status == 0 && messages.empty(); }
};

/// Runs a shell command line.
CommandResult run_command(const std::string& command);

/// `ffmpeg -v error -y ARGUMENTS`, quoted as for the shell.
CommandResult run_ffmpeg(const std::string& arguments);

/// The standard output of `run_ffmpeg`. Throws when ffmpeg fails.
Bytes ffmpeg(const std::string& arguments);
/// The standard output of `ffprobe -v error ARGUMENTS` without its last line break. Throws when ffprobe fails.
std::string ffprobe(const std::string& arguments);

/// The packets or frames of one stream as `ffmpeg ARGUMENTS -f framemd5 -` lists them, in ticks of its time base.
struct FrameListing {
    struct Row {
        long decoded = 0, presented = 0, duration = 0;
        std::string hash;  ///< Of the packet's or the frame's bytes.
    };
    long numerator = 1, denominator = 1;
    std::vector<Row> rows;

    double seconds(long ticks) const { return static_cast<double>(ticks) * numerator / denominator; }
};
FrameListing ffmpeg_frame_listing(const std::string& arguments);
/// The hashes of a file's pictures as the judge decodes them, in the order shown, from the one shown at `seconds` on;
/// of its pictures, or of the stream that `stream` names, as "v:1".
std::vector<std::string> ffmpeg_picture_hashes_from(const std::string& path, double seconds,
                                                    const std::string& stream = "v");

/// When the video ("v") or audio ("a") stream of a file starts, in seconds.
double ffprobe_start_time(const std::string& path, const std::string& stream);
/// When the first sound that the judge decodes of a file plays, in seconds: after the stream's start where its first
/// packet only primes the decoder, as a Vorbis stream's does, or an edit leaves out the frames that a copy of MPEG
/// audio starts with to decode by.
double ffprobe_first_sound_time(const std::string& path);
/// How many pictures the judge decodes of a file's first video stream.
int ffprobe_picture_count(const std::string& path);
/// Where the judge finds each packet of a file, in order.
std::vector<size_t> ffprobe_packet_positions(const std::string& path);

/// Every picture of a file, in its own pixel format. Any complaint of the decoder fails the running test.
Bytes ffmpeg_decode_video(const std::string& path, const std::string& input_options = "");
/// Likewise the audio, as interleaved 16-bit samples.
std::vector<int16_t> ffmpeg_decode_audio(const std::string& path, const std::string& input_options = "");

/// Rewrites, in an interlaced H.264 stream of the judge's encoder, the picture timing of each frame whose top field
/// comes first (pic_struct 3, its two clock timestamps unflagged) to show the frame whole (pic_struct 0), though its
/// fields' counts still differ. Returns how many it rewrote.
int time_top_first_frames_as_whole(Bytes& stream);

}  // namespace support
