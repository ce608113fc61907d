// The block layer of H.263 (5.4), with the variations of Annexes I, S and T. Blocks hold quantised levels. A reader
// returns false for data that is no block.
#pragma once

#include "primitives/video/h263/run_level_code.h"

namespace kvx {

/// How an event outside the table is sent.
enum class H263Escape {
    kBaseline,  ///< Levels up to 127.
    kExtended,  ///< Annex T: up to 1023.
    kVariant,   ///< The variant stream: a flag chooses a level of 7 or of 11 bits.
};

/// TCOEF, which is also the table of MPEG-4's inter blocks.
const RunLevelCode& h263_tcoef_code();

/// INTRADC, which H.261 shares. Levels lie in 1..254.
std::optional<int> decode_intra_dc_h263(BitReader& bits);
void encode_intra_dc_h263(int level, BitWriter& bits);

/// INTRADC and, if `ac_coded`, the other levels.
bool decode_intra_block_h263_s16(BitReader& bits, CoefficientBlock& block, bool ac_coded, H263Escape escape);
void encode_intra_block_h263_s16(const CoefficientBlock& block, BitWriter& bits);

/// An inter block. The writer takes levels that the escape in force can carry, and at least one that is not zero.
bool decode_block_coeffs_h263_s16(BitReader& bits, CoefficientBlock& block, H263Escape escape);
void encode_inter_block_coeffs_h263_s16(const CoefficientBlock& block, BitWriter& bits);

/// All levels by the intra table of Annex I.
bool decode_block_coeffs_scan_h263_s16(BitReader& bits, CoefficientBlock& block, H263Escape escape, const Scan& scan);
void encode_block_coeffs_h263_s16(const CoefficientBlock& block, BitWriter& bits, const Scan& scan);

}  // namespace kvx
