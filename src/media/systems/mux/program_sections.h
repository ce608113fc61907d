// The sections that describe a transport stream, from table_id to CRC_32 (ISO/IEC 13818-1 2.4.4, ETSI EN 300
// 468 7.1.2).
#pragma once

#include <cstdint>
#include <vector>

#include "media/systems/mux/multiplex_plan.h"

namespace kvx {

std::vector<uint8_t> program_association_section(const MultiplexPlan& plan);
/// With many streams it is too long for one packet; without `with_languages` it leaves the streams' languages out.
std::vector<uint8_t> program_map_section(const MultiplexPlan& plan, bool with_languages);
/// For BDAV streams.
std::vector<uint8_t> selection_information_section(const MultiplexPlan& plan);

}  // namespace kvx
