// What can be fuzzed. A target takes any bytes, and must neither crash, hang, leak nor allocate without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

namespace fuzz {

using Input = std::span<const uint8_t>;
using Targets = std::map<std::string, std::function<void(Input)>>;

/// A container target chooses one of this many jobs by the length of its file, so that every byte of a seed keeps its
/// meaning.
constexpr size_t kContainerJobs = 6;

/// Each takes a file, and runs jobs on it through the public interface.
Targets containers();

/// Each takes pieces that are separated by the word "PACKET": a description of three big-endian 16-bit numbers (the
/// subtype; then width and height, or sample rate and channels), the decoder's configuration, and the packets.
Targets decoders();

/// Each takes the description of pictures, sound or settings, and the samples that fill them.
Targets encoders();

/// Takes a job's description: the output, its pins and parameters, and a seek.
Targets requests();

}  // namespace fuzz
