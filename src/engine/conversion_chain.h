// Chooses the decoder, the converters and the encoder that turn what a chain's input delivers into what its output
// wants.
#pragma once

#include "corvana/parameters.h"
#include "engine/chain.h"

namespace kovix::corvana {

/// Fills a chain that has no filters yet. `params` and `wanted` are the output pin's settings and description, and
/// either may be null. Where the pin leaves the channels open, the output takes those of the decoder; where it leaves
/// the bit rate open, a rate from the input that the encoder can't code is left to the encoder. Where the pin asks for
/// a copy, the stream is copied even if the output can't present it as the input does.
void buildStreamConversionChain(Chain& chain, const ParameterList* params, const codecs::StreamInfo* wanted);

/// The streams between which a chain converts, as "Input #0 stream #1 (audio AAC) to output #0", which lead the
/// failures of its converters, as a job may convert several streams alike.
std::string conversionTitle(const Chain& chain);

}  // namespace kovix::corvana
