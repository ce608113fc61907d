// Every chunk of a RIFF file opens with a four-letter identifier and the size of its data, 32 bits little-endian; the
// data of an odd size is padded to even.
#pragma once

#include <cstddef>

namespace kvx::riff {

inline constexpr size_t kIdSize = 4;
inline constexpr size_t kChunkHeaderSize = kIdSize + 4;

}  // namespace kvx::riff
