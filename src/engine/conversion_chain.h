// Chooses the decoder, the converters and the encoder that turn what a chain's input delivers into what its output
// wants.
#pragma once

#include "corvana/parameters.h"
#include "engine/chain.h"

namespace kovix::corvana {

/// Fills a chain that has no filters yet. `params` are those of the output pin, and may be null. Where the pin leaves
/// the channels open, the output takes those of the decoder. Where it asks for a copy, the stream is copied even if
/// the output can't present it as the input does.
void buildStreamConversionChain(Chain& chain, const ParameterList* params, bool channels_open, bool copy_asked);

/// For a decoder that gives another format than the rest of its chain was built for. None if the two match.
Filters converters_to_planned_format(const codecs::StreamInfo& decoded, const codecs::StreamInfo& planned);

}  // namespace kovix::corvana
