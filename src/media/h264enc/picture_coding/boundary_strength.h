// The boundary filtering strengths of a macroblock's edges (8.7.2.1).
#pragma once

#include "media/h264enc/picture/picture.h"
#include "primitives/video/h264/deblocking.h"

namespace kvx::h264::enc {

/// `neighbour` is the macroblock across the first edge, or null if that edge is not filtered. The edges inside 8x8
/// transform blocks get their strengths too, as 4:2:2 chroma needs them.
dsp::MacroblockStrengths boundary_strengths(const CodedPicture& picture, bool field, dsp::EdgeDirection direction,
                                            const Macroblock& mb, const Macroblock* neighbour);

}  // namespace kvx::h264::enc
