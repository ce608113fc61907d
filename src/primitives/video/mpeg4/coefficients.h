// The block layer of MPEG-4 Visual (ISO/IEC 14496-2 6.2.8, 7.4.1). Blocks hold quantised levels within -2047..2047.
// A `Sink` is a `BitWriter` or a `BitCounter`.
#pragma once

#include "primitives/video/h263/run_level_code.h"

namespace kvx {

template <typename Sink>
void encode_intra_dc_mpeg4(int differential, Sink& bits, bool chroma);

// The readers clear the block, and return false for data that is no block. `dc_separate` leaves out its first level.

bool decode_intra_coeffs_mpeg4_s16(BitReader& bits, CoefficientBlock& block, bool reversible, bool dc_separate,
                                   const Scan& scan);
bool decode_inter_coeffs_mpeg4_s16(BitReader& bits, CoefficientBlock& block, bool reversible, const Scan& scan);
/// With each level reconstructed as it is read, by the uniform quantiser of 8-bit video without a matrix: the block
/// that dequant_inter_mpeg4_s16 makes of the levels, without a second pass over all 64.
bool decode_inter_coeffs_uniform_mpeg4_s16(BitReader& bits, CoefficientBlock& block, bool reversible, const Scan& scan,
                                           int quant);

template <typename Sink>
void encode_intra_block_coeffs_mpeg4_s16(const CoefficientBlock& block, Sink& bits, bool reversible, bool dc_separate,
                                         const Scan& scan);
template <typename Sink>
void encode_inter_block_coeffs_mpeg4_s16(const CoefficientBlock& block, Sink& bits, bool reversible, const Scan& scan);

/// The form of dct_dc_differential and of a sprite's dmv_code: `size` bits, inverted for a negative value.
inline int read_sized_value(BitReader& bits, int size) {
    const int code = bits.read(size);
    // A code in the lower half of its 2^size values is negative, code + 1 - 2^size; no bits read as 0. The sign is
    // applied by a mask: a branch on it would be mispredicted about every other block.
    const int span = (1 << size) - 1;
    return code - (span & -int{code < (span + 1) >> 1});
}

/// The code of dct_dc_size_luma or of dct_dc_size_chrominance (Tables B-13 and B-14).
const VlcTable& dc_size_code(bool chroma);
/// A dct_dc_size above this is followed by a marker bit.
constexpr int kLargestUnmarkedDcSize = 8;

/// dct_dc_size and dct_dc_differential; nothing for bits that are none. Inline, because an optional that comes back
/// from a call is stored in two parts and loaded as one, which the processor can't forward: a stall for each block.
inline std::optional<int> decode_dc_differential_mpeg4_s16(BitReader& bits, bool chroma) {
    const int size = dc_size_code(chroma).decode(bits);
    if (size == VlcTable::kInvalid) return std::nullopt;
    const int differential = read_sized_value(bits, size);
    if (size > kLargestUnmarkedDcSize && !bits.read_flag()) return std::nullopt;
    return differential;
}

constexpr Codeword sized_value(int value) {
    const auto size = static_cast<uint8_t>(std::bit_width(static_cast<unsigned>(value < 0 ? -value : value)));
    return {static_cast<uint32_t>(value < 0 ? value - 1 : value), size};
}

}  // namespace kvx
