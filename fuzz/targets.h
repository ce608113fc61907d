// What can be fuzzed. A target takes any bytes, and must neither crash, hang, leak nor allocate without bound.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

using Input = std::span<const uint8_t>;
using Targets = std::map<std::string, std::function<void(Input)>>;

/// A container target chooses one of this many jobs by the length of its file, so that every byte of a seed keeps its
/// meaning.
constexpr size_t kContainerJobs = 6;

/// Each takes a file, and runs jobs on it through the public interface; those of pushed inputs push its pieces into a
/// job or a media info, and those of pushed sound and pushed pictures take a decoder target's input, and push its
/// packets. The recode target takes the choices of a host's re-encoding in front of its file, and the pushed recode
/// target those of a host's job in front of the container that it pushes.
Targets containers();

/// Each takes pieces that are separated by the word "PACKET": a description of three big-endian 16-bit numbers (the
/// subtype; then width and height, or sample rate and channels), the decoder's configuration, and the packets.
Targets decoders();

/// Removes one piece, and the separator behind it, from the front of `rest`.
inline Input take_piece(Input& rest) {
    constexpr std::string_view kSeparator = "PACKET";
    const auto separator = std::search(rest.begin(), rest.end(), kSeparator.begin(), kSeparator.end());
    const Input piece(rest.begin(), separator);
    rest = rest.subspan(std::min(rest.size(), piece.size() + kSeparator.size()));
    return piece;
}

/// Each takes the description of pictures, sound or settings, and the samples that fill them.
Targets encoders();

/// Takes a job's description: the output, its pins and parameters, and a seek.
Targets requests();

}  // namespace fuzz
