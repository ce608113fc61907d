// The Huffman tables of JPEG (T.81 Annex C).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "primitives/bitstream/vlc_table.h"

namespace kvx::jpeg {

enum class TableClass { kDc, kAc };

/// A code of the first `kBits` bits together with the value bits that follow it, for the symbols whose code and value
/// bits fit: the DC difference or AC coefficient is read at once (F.2.2.1 and F.2.2.2).
struct FastCode {
    static constexpr int kBits = 10;

    /// Of the code and its value bits; 0 where the full table must decode. First, so that a shift by it needs no
    /// other step after the load.
    uint8_t length = 0;
    /// The high half of the symbol: for an AC table the run of zeros, and for a DC table 0 for every category that
    /// the lossy processes know.
    uint8_t run = 0;
    int16_t value = 0;  ///< EXTEND of the bits after the code, as many as the low half of the symbol; 0 for none.
};
using FastCodes = std::array<FastCode, 1 << FastCode::kBits>;

class HuffmanTable {
public:
    static constexpr size_t kMaxCodeLength = 16;

    /// `definition` is as in a DHT segment: the number of codes of each length, then their symbols. False when the
    /// lengths make no prefix code.
    bool define(ByteSpan definition);
    /// Motion JPEG leaves its tables out when they are those of Annex K.3, for luminance (0) or chrominance (1).
    void define_typical(TableClass table_class, int id);

    /// Null while undefined.
    const VlcTable* codes() const { return codes_ ? &codes_->table : nullptr; }
    /// Only while defined.
    const FastCodes& fast_codes() const { return codes_->fast; }
    /// The largest magnitude of the fast codes' values. Only while defined.
    int largest_fast_value() const { return codes_->largest_fast_value; }

private:
    struct Codes {
        explicit Codes(std::span<const VlcCode> rows);

        VlcTable table;
        FastCodes fast;
        int largest_fast_value = 0;
    };

    std::vector<uint8_t> definition_;
    /// Shared by the decoders of later images, which take copies of the tables.
    std::shared_ptr<const Codes> codes_;
};

}  // namespace kvx::jpeg
