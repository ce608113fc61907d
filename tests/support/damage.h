// Spoils valid files, to see that a reader survives them.
#pragma once

#include <span>
#include <vector>

#include "support/files.h"

namespace support {

/// Repeatable copies of `original`: in turn cut short, with flipped bits anywhere, with flipped bits in the first 256
/// bytes, and with a run of 00 or FF. Each is exactly as large as its allocation, so a sanitizer sees an over-read.
std::vector<Bytes> damaged_copies(std::span<const uint8_t> original, int count, unsigned seed = 1);

}  // namespace support
