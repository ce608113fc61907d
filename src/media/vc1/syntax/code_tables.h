// The variable-length codes of VC-1, for reading and writing. Each table is built on first use and then shared.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "primitives/bitstream/vlc_table.h"

namespace kvx::vc1 {

struct PictureHeader;

class CodeTable {
public:
    explicit CodeTable(std::initializer_list<VlcCode> codes, int index_bits = 9);

    /// A bit pattern that is no code gives 0 and fails the reader.
    int read(BitReader& bits) const {
        const int symbol = table_.decode(bits);
        if (symbol >= 0) [[likely]]
            return symbol;
        bits.fail();
        return 0;
    }
    VlcTable::Match match(uint64_t window) const { return table_.match(window); }

    /// Of length 0 for a symbol without a code.
    Codeword operator[](size_t symbol) const { return symbol < codewords_.size() ? codewords_[symbol] : Codeword{}; }

private:
    VlcTable table_;
    std::vector<Codeword> codewords_;
};

/// A coefficient's magnitude with the zeros before it.
struct RunLevel {
    int last = 0;
    int run = 0;
    int level = 0;

    static constexpr int kLimit = 64;  ///< Of the run and the level in a symbol.
    static constexpr RunLevel of(int symbol) { return {symbol >> 12, symbol >> 6 & 63, symbol & 63}; }
    constexpr int symbol() const { return last << 12 | run << 6 | level; }
};

/// A complete code whose symbols are those of `RunLevel`, with what its escape modes 1 and 2 add.
struct CodingSet {
    static constexpr int kEscape = 0;

    explicit CodingSet(std::initializer_list<VlcCode> rows);

    CodeTable codes;
    uint8_t delta_level[2][RunLevel::kLimit] = {};  ///< By last and run.
    uint8_t delta_run[2][RunLevel::kLimit] = {};    ///< By last and level.
};

/// By `coding_set_index`. Intra chroma blocks use the inter sets.
const CodingSet& intra_coding_set(int index);
const CodingSet& inter_coding_set(int index);
constexpr int coding_set_index(int transacfrm, int pqindex) {
    return transacfrm == 0 && pqindex > 8 ? 3 : transacfrm;
}

/// By 2 * TRANSDCTAB, plus 1 for chroma.
const CodeTable& dc_differential_codes(int index);
inline constexpr int kDcEscape = 119;

enum BitplaneMode { kRaw, kNorm2, kDiff2, kNorm6, kDiff6, kRowSkip, kColumnSkip };
const CodeTable& bitplane_mode_codes();
/// Bit i of a symbol is element i of the pair or tile.
const CodeTable& norm2_codes();
const CodeTable& norm6_codes();

/// The symbols are fractions in units of 1/256.
const CodeTable& bfraction_codes();
inline constexpr int kReservedFraction = 0, kIntraFraction = 256;
const CodeTable& refdist_codes();

/// Bit 5 - k of a symbol stands for block k.
const CodeTable& intra_cbpcy_codes();
const CodeTable& progressive_cbpcy_codes(int index);
const CodeTable& interlaced_cbpcy_codes(int index);

/// By `transform_table_index`. A symbol is a `Transform`, plus 4 times the pattern of coded halves, plus in TTMB
/// `kWholeMacroblock`.
const CodeTable& ttmb_codes(int index);
const CodeTable& ttblk_codes(int index);
const CodeTable& subblkpat_codes(int index);
inline constexpr int kWholeMacroblock = 16;
constexpr int transform_table_index(int pquant) {
    return (pquant >= 5) + (pquant >= 13);
}

/// By MBMODETAB, plus 4 with 4MVSWITCH. A symbol is a layout with flags.
const CodeTable& frame_mbmode_codes(int index);
namespace frame_mode {
inline constexpr int kFieldVectors = 1, kFourVectors = 2, kIntra = 4, kHasVector = 8, kHasPattern = 16, kFieldTx = 32;
}

/// By MBMODETAB, plus 8 with mixed vectors.
const CodeTable& field_mbmode_codes(int index);
namespace field_mode {
/// The first symbol of each kind. Those of one vector add 1 for MVDATA and 2 for CBPCY, the others 1 for CBPCY.
inline constexpr int kIntra = 0, kOneVector = 2, kFourVectors = 6;
}  // namespace field_mode

/// A symbol is class_x + 6 * class_y or one of the next two, plus `kMoreData`.
const CodeTable& progressive_mvdata_codes(int index);
inline constexpr int kMvdataEscape = 35, kMvdataIntra = 36, kMoreData = 37;
inline constexpr int kMvdataClassBits[6] = {0, 2, 3, 4, 5, 8};
inline constexpr int kMvdataClassOffset[6] = {0, 1, 3, 7, 15, 31};
/// The bits that follow the symbol for a component of a size class: the largest class has one less with half-sample
/// vectors.
constexpr int mvdata_offset_bits(int size_class, bool half) {
    return kMvdataClassBits[size_class] - (half && size_class == 5);
}

/// How progressive MVDATA sends a differential (SMPTE 421M 7.1.3.1). `x` and `y` are in the units sent, whole samples
/// with half-sample vectors; the escape sends them as they are, every other symbol as class offsets of `offset_bits`.
struct MvdataSymbol {
    int index = 0;  ///< Without `kMoreData`.
    int x = 0, y = 0;
    int class_x = 0, class_y = 0;
    bool half = false;

    int offset_bits(int size_class) const { return mvdata_offset_bits(size_class, half); }
};

inline MvdataSymbol mvdata_symbol(int dx, int dy, bool half) {
    constexpr int kTooLarge = 6;
    MvdataSymbol symbol{.x = dx >> half, .y = dy >> half, .half = half};
    const auto class_of = [&](int value) {
        const int size_class = std::min(static_cast<int>(std::bit_width(std::abs(value) + 1u)) - 1, 5);
        return 2 * (std::abs(value) - kMvdataClassOffset[size_class]) >> symbol.offset_bits(size_class) ? kTooLarge
                                                                                                        : size_class;
    };
    symbol.class_x = class_of(symbol.x);
    symbol.class_y = class_of(symbol.y);
    symbol.index =
        symbol.class_x == kTooLarge ? kMvdataEscape : std::min(symbol.class_x + 6 * symbol.class_y, kMvdataEscape);
    return symbol;
}

/// A symbol is class_x + 9 * class_y; with two references class_x + 9 * (2 * class_y + predictor flag).
const CodeTable& one_reference_mvdata_codes(int index);
const CodeTable& two_reference_mvdata_codes(int index);
inline constexpr int kOneReferenceEscape = 72, kTwoReferenceEscape = 126;

/// What a symbol of interlaced MVDATA and the bits after it say, in the units sent (whole samples with half-sample
/// vectors). `read(n)` gives the next n bits. The escape sends the components as they are, with the predictor flag as
/// the lowest bit of the vertical one; every other symbol sends a size class c as c bits, plus one where DMVRANGE
/// extends that component, with the sign last.
struct InterlacedMvdata {
    int x = 0, y = 0;
    bool non_dominant = false;
};

template <typename ReadBits>
InterlacedMvdata interlaced_mvdata(int symbol, bool two_references, int k_x, int k_y, int dmvrange, ReadBits&& read) {
    const int two = two_references;
    if (symbol == (two ? kTwoReferenceEscape : kOneReferenceEscape)) {
        const int x = read(k_x), y = read(k_y);
        return {x, (y + two) >> two, (y & two) != 0};
    }
    const auto component = [&](int size_class, int extended) {
        if (size_class == 0) return 0;
        const int length = size_class + extended, value = read(length);
        const int magnitude = (1 << (length - 1)) - extended + (value >> 1);
        return value & 1 ? -magnitude : magnitude;
    };
    const int x = component(symbol % 9, dmvrange & 1);
    const int y = component(symbol / 9 >> two, dmvrange >> 1);
    return {x, y, (symbol / 9 & two) != 0};
}

/// The CBPCY and MVDATA tables of a picture, by its type, coding and table indices.
const CodeTable& cbpcy_codes_of(const PictureHeader& header);
const CodeTable& mvdata_codes_of(const PictureHeader& header);

/// The highest bit stands for the first vector.
const CodeTable& two_vector_pattern_codes(int index);
const CodeTable& four_vector_pattern_codes(int index);

}  // namespace kvx::vc1
