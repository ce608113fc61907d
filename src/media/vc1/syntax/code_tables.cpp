/*
 * Builds the lookups behind the code tables and picks a picture's tables from its header.
 */
#include "media/vc1/syntax/code_tables.h"

#include <algorithm>

#include "media/vc1/syntax/picture_header.h"

namespace kvx::vc1 {

CodeTable::CodeTable(std::initializer_list<VlcCode> codes, int index_bits)
    : table_({codes.begin(), codes.size()}, index_bits) {
    for (const VlcCode& code : codes) {
        // Symbols may come in any order, so the vector must never shrink; gaps keep a default
        // codeword.
        codewords_.resize(std::max<size_t>(codewords_.size(), code.symbol + 1));
        codewords_[code.symbol] = code;
    }
}

CodingSet::CodingSet(std::initializer_list<VlcCode> rows) : codes(rows, 10) {
    for (const VlcCode& row : rows) {
        // Symbol 4162 is last 1, run 1, level 2: it lifts `delta_level[1][1]` to at least 2 and
        // `delta_run[1][2]` to at least 1. The escape, symbol 0, changes neither.
        const auto [last, run, level] = RunLevel::of(row.symbol);
        delta_level[last][run] = std::max(delta_level[last][run], static_cast<uint8_t>(level));
        delta_run[last][level] = std::max(delta_run[last][level], static_cast<uint8_t>(run));
    }
}

const CodeTable& cbpcy_codes_of(const PictureHeader& header) {
    if (header.is_intra()) return intra_cbpcy_codes();
    return header.fcm == FrameCoding::kProgressive ? progressive_cbpcy_codes(header.cbptab)
                                                   : interlaced_cbpcy_codes(header.cbptab);
}

const CodeTable& mvdata_codes_of(const PictureHeader& header) {
    // Progressive pictures are settled first, so `numref` counts only for the others.
    if (header.fcm == FrameCoding::kProgressive) return progressive_mvdata_codes(header.mvtab);
    return header.numref ? two_reference_mvdata_codes(header.mvtab) : one_reference_mvdata_codes(header.mvtab);
}

}  // namespace kvx::vc1
