// From the command line to the two sockets of a job.
#pragma once

#include <corvana/corvana.h>

#include <string>

#include "transcode/command_line.h"

namespace example {

kovix::Ref<kovix::corvana::MediaSocket> make_input_socket(const CommandLine& line);

/// The socket has no file yet.
kovix::Ref<kovix::corvana::MediaSocket> make_output_socket(const CommandLine& line);

/// Lines that say which encoder parameters of the pins have no effect, since their streams are copied; for a job
/// that opens. Asked before the input has pins of its own.
std::string copied_stream_warnings(const CommandLine& line, const kovix::corvana::MediaSocket& input);

}  // namespace example
