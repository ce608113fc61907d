// From the command line to the two sockets of a job.
#pragma once

#include <corvana/corvana.h>

#include <string>
#include <vector>

#include "transcode/command_line.h"

namespace example {

kovix::Ref<kovix::corvana::MediaSocket> make_input_socket(const CommandLine& line);

/// The socket has no file yet.
kovix::Ref<kovix::corvana::MediaSocket> make_output_socket(const CommandLine& line);

/// An output socket to try, and the kind of stream that it adds to what the command line names ("video" or "audio"),
/// or "" for none.
struct OutputChoice {
    kovix::Ref<kovix::corvana::MediaSocket> socket;
    std::string added;
};

/// The sockets to try in turn, of which the first that opens makes the output. Where the command line names one kind
/// of stream and no preset, and the output holds both, the input's stream of the other kind is kept: copied where the
/// output holds its codec, else coded as the output's presets code it. Which of these the output takes only the
/// library knows, so each is a choice, and the last one is `output` as it is.
std::vector<OutputChoice> output_choices(const CommandLine& line, const kovix::corvana::MediaSocket& input,
                                         const kovix::Ref<kovix::corvana::MediaSocket>& output);

/// Lines that say which encoder parameters of the pins have no effect, since their streams are copied; for a job
/// that opens. Asked before the input has pins of its own.
std::string copied_stream_warnings(const CommandLine& line, const kovix::corvana::MediaSocket& input);

}  // namespace example
