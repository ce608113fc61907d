// From the host's sockets to chains.
#pragma once

#include <map>
#include <memory>

#include "engine/graph.h"

namespace kovix::corvana {

using InputsBySocket = std::map<int, std::shared_ptr<Input>>;

/// Finds the streams of the inputs that have no pins. A file or stream is probed at once, and the inputs of files that
/// the probes opened go to `probed`. The pushed ones are opened and returned: their data has to arrive first.
InputsBySocket prepare_input_sockets(const MediaSocketList& inputs, const MediaSocketList& outputs,
                                     InputsBySocket& probed);

/// Gives a pushed input's socket the streams that its demultiplexer has found.
void describe_pushed_input(MediaSocket& socket, const Input& input);

/// One chain for each connected pair of pins. `open_inputs` are used for their sockets in place of new ones.
std::unique_ptr<Graph> buildTranscoderGraph(const MediaSocketList& inputs, const MediaSocketList& outputs,
                                            bool auto_connect, InputsBySocket open_inputs);

}  // namespace kovix::corvana
