// probe [--input-type TYPE] FILE: prints a file's container, streams and metadata, one line each.
#include <corvana/corvana.h>

#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_options.h"
#include "names.h"

using namespace example;
using namespace kovix::codecs;

namespace {

const char kHelp[] = R"(usage: probe [--input-type TYPE] FILE
  --input-type TYPE   the type of a file whose extension doesn't tell, as for transcode
  --help, --version   this text, or the library's version

Prints the file's container, then each stream and each metadata attribute on a line of its own.
)";

// word_for gives an empty word for a code that its table lacks, and the whole field is then left
// out rather than printed without a value.
void print_word(const char* key, std::string_view word) {
    if (!word.empty()) std::cout << ' ' << key << '=' << word;
}

// Continues the line that print_stream has begun: each field brings its own leading space, and the
// line feed is left to the caller.
void print_video(const VideoStreamInfo& video) {
    std::cout << " size=" << video.frameWidth() << 'x' << video.frameHeight() << " rate=" << video.frameRate()
              << " aspect=" << video.displayRatioWidth() << ':' << video.displayRatioHeight();
    print_word("format", word_for(kColorFormats, video.colorFormat()));
    print_word("scan", word_for(kScanTypes, video.scanType()));
}

void print_audio(const AudioStreamInfo& audio) {
    std::cout << " rate=" << audio.sampleRate() << " channels=" << audio.channels();
    // A sample size that isn't above 0 is left out, as are the bitrate and the duration in
    // print_stream.
    if (audio.bitsPerSample() > 0) std::cout << " bits=" << audio.bitsPerSample();
}

// Prints one whole line, such as "stream 1: audio aac rate=48000 channels=2 bitrate=128000".
// Fields without a known value are missing from it, so a reader of the output should go by the
// keys, not by position.
void print_stream(int index, const StreamInfo& info) {
    const bool is_video = info.mediaType() == MediaType::Video;
    const bool is_audio = info.mediaType() == MediaType::Audio;
    std::cout << "stream " << index << ": "
              << (is_video   ? "video "
                  : is_audio ? "audio "
                             : "data ")
              << word_for_type(info.streamType(), info.streamSubType());
    // static_cast checks nothing at run time, so the media type tested above is all that these
    // casts rest on. A stream of another kind gets neither set of fields.
    if (is_video) print_video(static_cast<const VideoStreamInfo&>(info));
    if (is_audio) print_audio(static_cast<const AudioStreamInfo&>(info));
    if (info.bitrate() > 0) std::cout << " bitrate=" << info.bitrate();
    print_word("mode", word_for(kBitrateModes, info.bitrateMode()));
    if (info.duration() > 0) std::cout << " duration=" << info.duration();
    std::cout << '\n';
}

void print_metadata(const Metadata& metadata) {
    for (int index = 0; index < metadata.attributes()->count(); ++index) {
        const MetaAttribute& attribute = *metadata.attributes()->item(index);
        // Names and values come from the file and may hold line feeds, which on_one_line blanks to
        // keep one attribute to a line. It takes UTF-16, hence the detour for the name.
        std::cout << "metadata: " << on_one_line(toUtf16(attribute.name()).c_str()) << '='
                  << on_one_line(attribute.value()) << '\n';
    }
    for (int index = 0; index < metadata.pictures()->count(); ++index) {
        const MetaPicture& picture = *metadata.pictures()->item(index);
        // Of a picture, only the type and the size are printed, not its data.
        std::cout << "picture: " << on_one_line(toUtf16(picture.mimeType()).c_str())
                  << " type=" << picture.pictureType() << " bytes=" << picture.dataSize() << '\n';
    }
}

// Returns the status for main: 1 when the file doesn't open, else 0. A name that has no UTF-16
// form is thrown by library_file_name, and main reports it.
int probe(std::string_view file, int type) {
    const auto info = adopt(crv_create_media_info());
    info->setInputFile(library_file_name(std::string(file)).c_str());
    info->setInputStreamType(type);
    if (!info->open()) {
        // Other types are tried only where the user named none. The search may open the file many
        // times, which is why it waits until the plain attempt has failed.
        const std::string suggestion = type == StreamType::Unknown ? input_type_that_opens(std::string(file)) : "";
        std::cerr << "probe: " << describe(*info->error()) << suggestion << '\n';
        return 1;
    }

    std::cout << "container: " << word_for_type(info->streamType(), info->streamSubType()) << '\n';
    for (int index = 0; index < info->streams()->count(); ++index) {
        // A null entry is skipped but still counted, so the number printed is the stream's index
        // in the list.
        if (const StreamInfo* stream = info->streams()->at(index)) print_stream(index, *stream);
    }
    if (info->metadata()) print_metadata(*info->metadata());
    return 0;
}

/// The file and the --input-type that the command line names; what is wrong with it, thrown.
std::pair<std::string_view, const Name*> parse_command_line(const std::vector<std::string_view>& arguments) {
    std::vector<std::string_view> files;
    const Name* type = nullptr;
    // Options and the file may come in any order. next already stands behind the word being looked
    // at, and so at the value of an option.
    for (auto next = arguments.begin(); next != arguments.end();) {
        const std::string_view word = *next++;
        if (word == "--input-type") {
            if (next == arguments.end() || next->empty()) throw std::invalid_argument("--input-type needs a value");
            // A type that isn't null doubles as the mark that the option was given, which works
            // because an unknown word throws at once.
            if (type) throw std::invalid_argument("--input-type is given twice");
            type = find_type(*next);
            if (!type) throw std::invalid_argument("--input-type: '" + std::string(*next) + "' is not known here");
            ++next;
        } else if (word.starts_with("--")) {
            throw std::invalid_argument("unknown option " + std::string(word));
        } else {
            // Only "--" marks an option, so a word with a single dash is taken as a file name.
            files.push_back(word);
        }
    }
    if (files.size() != 1) throw std::invalid_argument("one file is needed");
    // The view still points at the characters of argv, which outlive it.
    return {files[0], type};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    // Comes before the parsing, so that --help is answered even beside arguments that are wrong,
    // and before the library is started.
    if (const auto status = answer_help_or_version("probe", arguments, kHelp)) return *status;
    std::pair<std::string_view, const Name*> line;
    try {
        line = parse_command_line(arguments);
    } catch (const std::invalid_argument& error) {
        return usage_error("probe", error.what());
    }

    if (!crv_initialize()) return 1;
    // Stays 1 if probe throws, as the assignment below is then never reached.
    int status = 1;
    try {
        status = probe(line.first, line.second ? line.second->code : StreamType::Unknown);
    } catch (const std::exception& error) {
        std::cerr << "probe: " << error.what() << '\n';
    }
    // Reached after a failure too, since the exception is caught above. The objects that probe
    // holds are released by then, as they end with its scope.
    crv_shutdown();
    // A listing that couldn't be written in full turns even a status of 0 into 1.
    return having_written_output("probe", status);
}
