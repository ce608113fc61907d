// Reads the parameter sets of H.265 (7.3.2) as far as the configuration record needs them.
// `bits` stands behind the unit's header. A parse that meets bad data stops and keeps what it has found.
#pragma once

#include "media/hevc/hevc_configuration.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::hevc {

void hevc_parse_vps(BitReader& bits, HevcConfigRecord& record);
void hevc_parse_sps(BitReader& bits, HevcConfigRecord& record);
void hevc_parse_pps(BitReader& bits, HevcConfigRecord& record);

}  // namespace kvx::hevc
