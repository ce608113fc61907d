// From the command line to the two sockets of a job.
#pragma once

#include <corvana/corvana.h>

#include "transcode/command_line.h"

namespace example {

kovix::Ref<kovix::corvana::MediaSocket> make_input_socket(const CommandLine& line);

/// The socket has no file yet.
kovix::Ref<kovix::corvana::MediaSocket> make_output_socket(const CommandLine& line);

}  // namespace example
