// Makes the chains start together when inputs have seek times.
//
// A demultiplexer can only seek to a point from which decoding can start, usually somewhat before the time asked for.
// A chain that has uncompressed data drops the difference. One that copies can't, and then all chains start that early.
#pragma once

#include <functional>
#include <span>

#include "engine/chain.h"

namespace kovix::corvana {

/// Positions the inputs and sets every block's time offset, and where each input's times reach the outputs' start.
/// Where each input with a seek time lands is found first, which fails the job for a seek beyond the end; then
/// `once_landed` runs, by which the blocks that are still to open open and the outputs learn of their streams.
void alignStartPositions(std::span<Chain> chains, const std::function<void()>& once_landed);

}  // namespace kovix::corvana
