// The one header at the start of an ADIF stream (ISO/IEC 14496-3, 1.A.2.1).
#pragma once

#include <array>
#include <optional>

#include "media/audio/aac/headers/program_config.h"

namespace kvx::aac {

struct AdifHeader {
    std::optional<std::array<uint8_t, 9>> copyright_id;
    bool original_copy = false;
    bool home = false;
    int bitrate = 0;
    std::optional<int> adif_buffer_fullness;  ///< of a stream at a constant rate
    std::vector<ProgramConfig> programs;      ///< 1 to 16
};

/// Nothing if the identifier is missing. The caller checks `bits` for an overrun.
std::optional<AdifHeader> aac_read_adif_header(BitReader& bits);

void aac_write_adif_header(const AdifHeader& header, BitWriter& bits);

}  // namespace kvx::aac
