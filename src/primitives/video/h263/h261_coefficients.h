// The block layer of H.261 (4.2.4). A reader returns false for data that is no block.
#pragma once

#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/video/h263/block.h"

namespace kvx {

/// Both give reconstructed coefficients.
bool decode_dequant_intra_block_h261_s16(BitReader& bits, CoefficientBlock& block, int quant);
bool decode_dequant_inter_block_h261_s16(BitReader& bits, CoefficientBlock& block, int quant);

/// Both take levels within -127..127, an inter block at least one that is not zero.
void encode_intra_block_coeffs_h261_s16(const CoefficientBlock& block, BitWriter& bits);
void encode_inter_block_coeffs_h261_s16(const CoefficientBlock& block, BitWriter& bits);

}  // namespace kvx
