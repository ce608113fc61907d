// The boundary filtering strengths of a macroblock's edges (8.7.2.1).
#pragma once

#include "media/h264enc/picture/picture.h"
#include "primitives/video/h264/deblocking.h"

namespace kvx::h264::enc {

/// `neighbour` is the macroblock across the first edge, or null if that edge is not filtered. The edges inside 8x8
/// transform blocks get their strengths too, as 4:2:2 chroma needs them.
dsp::MacroblockStrengths boundary_strengths(const CodedPicture& picture, bool field, dsp::EdgeDirection direction,
                                            const Macroblock& mb, const Macroblock* neighbour);

/// Both directions at once, with the neighbours across the first vertical and the first horizontal edge: the motion
/// and the coded blocks of the macroblock are compared once for both.
void boundary_strengths(const CodedPicture& picture, bool field, const Macroblock& mb, const Macroblock* left,
                        const Macroblock* upper, dsp::MacroblockStrengths (&strengths)[dsp::kEdgeDirections]);

}  // namespace kvx::h264::enc
