// What every example host answers alike: --help, --version and the form of its messages.
#pragma once

#include <corvana/corvana.h>

#include "names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace example {

/// The status with which a host ends, once what it printed has reached its standard output: a full disk, or a pipe
/// that its reader closed early where SIGPIPE is ignored, loses what it printed, which status 0 would hide. Such a
/// loss is one line on standard error, and status 1.
inline int having_written_output(const char* host, int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout) && std::cout) return status;
    std::fprintf(stderr, "%s: standard output: %s\n", host, error != 0 ? std::strerror(error) : "a write failed");
    return 1;
}

/// With --help the usage goes to standard output, with --version the library's description; either ends the host
/// with status 0, once written.
inline std::optional<int> answer_help_or_version(const char* host, const std::vector<std::string_view>& arguments,
                                                 const char* usage) {
    if (std::ranges::count(arguments, "--help") > 0) {
        std::fputs(usage, stdout);
        return having_written_output(host, 0);
    }
    if (std::ranges::count(arguments, "--version") > 0) {
        std::puts(::crv_get_description());
        return having_written_output(host, 0);
    }
    return std::nullopt;
}

/// The library takes names as UTF-16, which a name that is no UTF-8 has no form in.
inline std::u16string library_file_name(const std::string& name) {
    std::u16string converted = kovix::toUtf16(name);
    if (converted.empty() && !name.empty()) throw std::runtime_error(name + ": the name is not valid UTF-8");
    return converted;
}

/// For a file that the type its name tells can't open: the --input-type that does, if any, as "; --input-type mp4
/// opens it".
inline std::string input_type_that_opens(const std::string& file) {
    using namespace kovix;
    const auto opened = [&](const Name* type) {
        const auto info = adopt(crv_create_media_info());
        info->setInputFile(toUtf16(file).c_str());
        if (type) info->setInputStreamType(type->code);
        return info->open() ? info : Ref<corvana::MediaInfo>();
    };
    if (opened(nullptr)) return "";
    // Of elementary streams, only those that a reader finds by their sync words: headerless sound and pictures would
    // open any file. The reader of H.263 knows the pictures of H.263, H.261, H.264 and MPEG video by the start code
    // where the file begins, and is asked first: the readers of sound find chance sync words in pictures, where frames
    // of them can chain over much of a stream.
    static constexpr std::string_view kElementary[] = {"h263", "aac", "mpa", "ac3", "dts", "h264", "mpeg2"};
    std::vector<const Name*> types;
    for (const Name& type : kContainers) types.push_back(&type);
    for (const std::string_view word : kElementary) types.push_back(find_type(word));
    for (const Name* type : types) {
        const auto info = opened(type);
        if (!info) continue;
        // A reader may take more than its own kind (the program stream's finds transport streams and WAV files too):
        // the type named is the kind that it found, where that type opens the file too.
        const Name* found = find_type(word_for_type(info->streamType(), info->streamSubType()));
        if (found && (found == type || opened(found)))
            return "; --input-type " + std::string(found->word) + " opens it";
    }
    return "";
}

/// A wrong command line: one line on standard error, and status 2.
inline int usage_error(const char* host, const char* problem) {
    std::fprintf(stderr, "%s: %s (see --help)\n", host, problem);
    return 2;
}

}  // namespace example
