// The command line of transcode, taken apart but not yet interpreted.
#pragma once

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace example {

/// A wrong command line. Any other exception is a job that has failed.
struct UsageError : std::runtime_error {
    using runtime_error::runtime_error;
};

/// An option that was not given is empty.
struct CommandLine {
    std::string input;
    std::string output;
    std::string preset;
    std::string video;
    std::string audio;
    std::string input_video;
    std::string input_audio;
    std::string input_type;
    std::string output_type;
    std::string overlay;
    std::string seek;
    std::vector<std::string> settings;
    bool force = false;
};

extern const char kHelp[];

CommandLine parse_command_line(const std::vector<std::string_view>& arguments);

/// The whole text as a number that is not negative.
template <typename Number>
Number parse_number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const std::string quoted = "'" + std::string(text) + "'";
    if (error == std::errc::result_out_of_range) throw UsageError(quoted + " is too large");
    if (error != std::errc() || end != text.data() + text.size()) {
        const bool is_fraction = std::is_integral_v<Number> && error == std::errc() && *end == '.';
        throw UsageError(quoted + (is_fraction ? " is not a whole number" : " is not a number"));
    }
    if constexpr (std::is_floating_point_v<Number>) {
        // from_chars reads "nan" and "inf" as numbers, which no count, time or rate is.
        if (std::isnan(value)) throw UsageError(quoted + " is not a number");
        if (std::isinf(value) && value > 0) throw UsageError(quoted + " is too large");
    }
    if (!(value >= 0)) throw UsageError(quoted + " is below 0");
    return value;
}

}  // namespace example
