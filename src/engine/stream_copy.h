// A coded stream that is passed on without decoding: its framing, its configuration, and the choice among packets.
#pragma once

#include "corvana/parameters.h"
#include "engine/chain.h"

namespace kovix::corvana {

/// For a chain without filters. Outputs take streams that describe themselves, so a configuration that the input's
/// container keeps apart is put into the stream.
void prepare_stream_copy(Chain& chain);
/// Whether the stream allows the framing that a copy to the output needs: an ADTS header describes only some AAC
/// configurations (not lossless audio, nor the low-delay coding).
bool frames_for_copy(const Chain& chain);

/// Adds the filter for the programs and packet identifiers that a transport-stream output's socket names, if any.
void insert_transport_filter(Chain& chain, const ParameterList* socket_params);

}  // namespace kovix::corvana
