// Reads a program stream as its system target decoder does (ISO/IEC 13818-1 2.5.2), or an MPEG-1 system stream as its
// (ISO/IEC 11172-1 2.4.2), and lists each rule that it breaks: a player that paces its reading by the packs' clock and
// rates, with the buffers that the system header states, relies on them.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace jobs {

/// Each a sentence naming the rule and the pack where it first broke. `players_buffers`, by stream id, are the sizes of
/// a player's buffers that the streams must keep within besides the bounds that the system header states, as DVD and
/// Video CD players have them.
std::vector<std::string> read_program_strictly(std::span<const uint8_t> stream,
                                               const std::map<int, int64_t>& players_buffers = {});

}  // namespace jobs
