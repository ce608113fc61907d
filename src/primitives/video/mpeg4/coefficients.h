// The block layer of MPEG-4 Visual (ISO/IEC 14496-2 6.2.8, 7.4.1). Blocks hold quantised levels within -2047..2047.
// A `Sink` is a `BitWriter` or a `BitCounter`.
#pragma once

#include "primitives/video/h263/run_level_code.h"

namespace kvx {

/// dct_dc_size and dct_dc_differential; nothing for bits that are none.
std::optional<int> decode_dc_differential_mpeg4_s16(BitReader& bits, bool chroma);
template <typename Sink>
void encode_intra_dc_mpeg4(int differential, Sink& bits, bool chroma);

// The readers clear the block, and return false for data that is no block. `dc_separate` leaves out its first level.

bool decode_intra_coeffs_mpeg4_s16(BitReader& bits, CoefficientBlock& block, bool reversible, bool dc_separate,
                                   const Scan& scan);
bool decode_inter_coeffs_mpeg4_s16(BitReader& bits, CoefficientBlock& block, bool reversible, const Scan& scan);

template <typename Sink>
void encode_intra_block_coeffs_mpeg4_s16(const CoefficientBlock& block, Sink& bits, bool reversible, bool dc_separate,
                                         const Scan& scan);
template <typename Sink>
void encode_inter_block_coeffs_mpeg4_s16(const CoefficientBlock& block, Sink& bits, bool reversible, const Scan& scan);

/// The form of dct_dc_differential and of a sprite's dmv_code: `size` bits, inverted for a negative value.
inline int read_sized_value(BitReader& bits, int size) {
    const int code = bits.read(size);
    return size == 0 || code >> (size - 1) ? code : code + 1 - (1 << size);
}

constexpr Codeword sized_value(int value) {
    const auto size = static_cast<uint8_t>(std::bit_width(static_cast<unsigned>(value < 0 ? -value : value)));
    return {static_cast<uint32_t>(value < 0 ? value - 1 : value), size};
}

}  // namespace kvx
