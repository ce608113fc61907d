// Variable-length coding of whole vectors of 16-bit values, on the shared bit reader and writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "primitives/bitstream/vlc_table.h"
#include "primitives/dispatch/primitive_status.h"

namespace kvx {

/// Builds a decoding table from rows that may be unusable: none in use, a code longer than 32 bits, a symbol beyond
/// 16 bits, or one code a prefix of another. Codes of up to `index_bits` bits (1 to 16) take one lookup.
PrimitiveStatus init_vlc_decode_spec(std::optional<VlcTable>& table, std::span<const VlcCode> codes, int index_bits);

// A decoder that meets a pattern which is no code, or the end of the input, returns kBadCode and leaves `bits` where
// it was; the values in `dst` are then meaningless.

PrimitiveStatus decode_vlc_one_s16(BitReader& bits, int16_t* dst, const VlcTable& table);
PrimitiveStatus decode_vlc_block_s16(BitReader& bits, int16_t* dst, int n, const VlcTable& table);

/// How a symbol packs several magnitudes, the first in the highest bits.
struct VlcTuple {
    int values_per_code;
    int bits_per_value;
    int width;  ///< Of the whole symbol, at most 16.
};

/// Decodes n / values_per_code codes. After each come the sign bits (1 for negative) of its nonzero magnitudes.
PrimitiveStatus decode_vlc_tuples_s16(BitReader& bits, int16_t* dst, int n, const VlcTable& table, VlcTuple tuple);

/// The codes of a table by value. They never change, so any number of threads may share them.
class VlcEncodeSpec {
public:
    /// Of several rows with one symbol the first counts.
    explicit VlcEncodeSpec(std::span<const VlcCode> codes);

    /// Of length 0 for a value that has no row.
    Codeword codeword(int16_t value) const {
        const auto index = static_cast<size_t>(value - lowest_);
        return index < codewords_.size() ? codewords_[index] : Codeword{};
    }

private:
    int lowest_ = INT16_MAX;
    std::vector<Codeword> codewords_;
};

// These return kBadCode, and write nothing, when `n` is not positive or a value has no code.

PrimitiveStatus count_vlc_bits_s16(const int16_t* src, int n, int* bit_count, const VlcEncodeSpec& spec);
PrimitiveStatus encode_vlc_block_s16(const int16_t* src, int n, BitWriter& bits, const VlcEncodeSpec& spec);

}  // namespace kvx
