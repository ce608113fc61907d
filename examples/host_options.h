// What every example host answers alike: --help, --version and the form of its messages.
#pragma once

#include <corvana/corvana.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace example {

/// With --help the usage goes to standard output, with --version the library's description; either ends the host
/// with status 0.
inline std::optional<int> answer_help_or_version(const std::vector<std::string_view>& arguments, const char* usage) {
    if (std::ranges::count(arguments, "--help") > 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (std::ranges::count(arguments, "--version") > 0) {
        std::puts(::crv_get_description());
        return 0;
    }
    return std::nullopt;
}

/// A wrong command line: one line on standard error, and status 2.
inline int usage_error(const char* host, const char* problem) {
    std::fprintf(stderr, "%s: %s (see --help)\n", host, problem);
    return 2;
}

}  // namespace example
