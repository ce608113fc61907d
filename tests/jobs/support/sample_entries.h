// The sample entries that an MP4 file's tracks describe their samples with.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace jobs {

/// The entries of each sample description box of an MP4 file, in the order of the tracks: the format of each, and
/// for H.264 and HEVC pictures the size that it states (ISO/IEC 14496-12 8.5.2, 12.1.3).
std::vector<std::vector<std::string>> sample_entries(std::span<const uint8_t> file);

}  // namespace jobs
