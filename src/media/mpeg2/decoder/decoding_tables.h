// The lookup tables for the variable-length codes, which all decoders share.
#pragma once

#include <array>

#include "media/mpeg2/coding/code_tables.h"

namespace kvx::mpeg2 {

struct DecodingTables {
    static const DecodingTables& get();

    VlcTable address_increment;
    std::array<VlcTable, 3> macroblock_type;  ///< Of I, P and B pictures.
    VlcTable coded_block_pattern;
    VlcTable motion_code;
    std::array<VlcTable, 2> dc_size;       ///< Luminance, chrominance.
    std::array<VlcTable, 2> coefficients;  ///< By intra_vlc_format.
};

}  // namespace kvx::mpeg2
