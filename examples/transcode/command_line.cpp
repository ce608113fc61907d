/*
 * Holds the usage text of transcode and sorts its arguments into the fields of a CommandLine. Two
 * tables map the words of options to the fields that they fill, so one loop serves them all; --set
 * alone may be repeated and collects its values in a list. Words that are no options are gathered
 * as files and become input and output at the end. Values are stored as text, without a look at
 * what they mean. What is wrong with the form of the command line is thrown as UsageError, which
 * main turns into one line and status 2.
 */
#include "transcode/command_line.h"

#include <map>

namespace example {

// The lists of codecs and types are written out by hand and have to be kept in step with the
// tables in names.h, as a row added there doesn't show up here. The extern declaration in the
// header gives this constant external linkage, which main.cpp needs; a const at namespace scope
// would otherwise be private to its file.
const char kHelp[] = R"(usage: transcode [OPTION]... INPUT OUTPUT
  --preset NAME                          the output comes from this preset
  --video PIN, --audio PIN               an output stream that the input must feed (copy: if it has one;
                                         none: no stream of that kind); with --preset it changes the given fields
  --input-video PIN, --input-audio PIN   describes an input that has no header
  --input-type TYPE, --output-type TYPE  the type of a file whose extension doesn't tell
  --set NAME=VALUE                       a parameter of the output (repeatable)
  --overlay PICTURE                      lays a picture over the video
  --seek SECONDS                         starts there in the input
  --force                                replaces OUTPUT once the new one is complete
  --help, --version                      this text, or the library's version

PIN   = CODEC[,KEY=VALUE]...   e.g.  h264,size=1280x720,bitrate=2500000,ENCODER_H264_NUM_B_FRAMES=2
CODEC = copy raw h264 mpeg1 mpeg2 mpeg4 h263 h261 vc1 vp8 pcm aac mp1 mp2 mp3 vorbis alaw mulaw g726 g726le
TYPE  = a CODEC, or mp4 ps ts m2ts avi wav ogg webm
KEY   = size=WxH  rate=(frames or samples a second)  bitrate=  mode=cbr|vbr|abr  aspect=X:Y  channels=  bits=
        format=yuv420|nv12|bgr24|...  scan=progressive|tff|bff
        or, in upper case, any parameter of the pin

The output has a stream of each kind that it holds, made from the input's first stream of that kind; further ones
are left out. Without a preset, the kind that neither --video nor --audio names is copied where OUTPUT holds the
input's codec, else coded as OUTPUT's presets code it: h264 and aac in .mp4, .mov and .ts, vp8 and vorbis in .webm,
mpeg2 and mp2 at 48 kHz in .mpg, h264 and pcm at 48 kHz in .m2ts. What an output pin leaves open comes from the
input. A headerless input is yuv420 and progressive, or has 16 bits, unless its pin says otherwise. PCM is unsigned
at 8 bits, and signed little-endian above.
With no preset and no pin, these extensions of OUTPUT pick a preset: .mp4 .webm .m4a .aac .mp3 .ogg .wav, and all
but the first two also with --video none or --audio none.
A parameter that the library doesn't know, or a value outside its range, fails the job.

OUTPUT is written under a temporary name in its folder, and takes its name only when it is complete. A job that
fails leaves nothing. The first SIGINT (Ctrl-C), SIGTERM or SIGHUP ends the job early with a playable OUTPUT; a
second one removes it and ends the program at once.
)";

// For "--video h264,size=1280x720 in.avi out.mp4", video holds the whole text
// "h264,size=1280x720", input is "in.avi" and output "out.mp4". The other fields stay empty, which
// means not given.
CommandLine parse_command_line(const std::vector<std::string_view>& arguments) {
    CommandLine line;
    // Both maps hold pointers to the fields of this very line, so they are of use only while it
    // lives here. A new option needs a field and a row, and no change to the loop.
    const std::map<std::string_view, bool*> switches = {{"--force", &line.force}};
    const std::map<std::string_view, std::string*> options = {
        {"--preset", &line.preset},
        {"--video", &line.video},
        {"--audio", &line.audio},
        {"--input-video", &line.input_video},
        {"--input-audio", &line.input_audio},
        {"--input-type", &line.input_type},
        {"--output-type", &line.output_type},
        {"--overlay", &line.overlay},
        {"--seek", &line.seek},
    };

    std::vector<std::string_view> files;
    for (auto next = arguments.begin(); next != arguments.end();) {
        // next moves on at once, so that it stands at the option's value, or at the end if there
        // is none.
        const std::string_view word = *next++;
        if (switches.contains(word)) {
            *switches.at(word) = true;
        } else if (options.contains(word) || word == "--set") {
            // An empty value is refused because an empty field stands for an option not given: the
            // test for a second value below would miss it.
            if (next == arguments.end() || next->empty()) throw UsageError(std::string(word) + " needs a value");
            // Each of these is one value: a second would silently take the first one's place.
            if (word != "--set" && !options.at(word)->empty()) throw UsageError(std::string(word) + " is given twice");
            (word == "--set" ? line.settings.emplace_back() : *options.at(word)) = *next++;
        } else if (word.starts_with("--")) {
            throw UsageError("unknown option " + std::string(word));
        } else {
            // Whatever doesn't begin with "--" lands here, a word with a single dash included.
            files.push_back(word);
        }
    }

    if (files.size() != 2) throw UsageError("one input and one output are needed");
    // An empty argument, as from an unset shell variable in quotes, counts as a file above and so
    // needs a test of its own.
    if (files[0].empty() || files[1].empty()) throw UsageError("the input and the output need names");
    // The place decides: the first file is read and the second written, wherever the options stand
    // between them.
    line.input = files[0];
    line.output = files[1];
    return line;
}

}  // namespace example
