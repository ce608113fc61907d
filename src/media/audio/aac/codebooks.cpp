/*
 * Pairs each scalefactor codeword with its difference and hands the rows to the one shared table;
 * the spectral tables are left for their first use.
 */
#include "media/audio/aac/codebooks.h"

#include <algorithm>
#include <cassert>

namespace kvx::aac {
namespace {

std::vector<VlcCode> scalefactor_rows() {
    std::vector<VlcCode> rows;
    int delta = -kMaxScalefactorDelta;
    // Row 0 gets -60, row 60 gets 0.
    for (const Codeword word : scalefactor_codewords()) rows.push_back({word.code, word.length, delta++});
    return rows;
}

}  // namespace

const Codebooks& Codebooks::shared() {
    static const Codebooks codebooks;
    return codebooks;
}

Codebooks::Codebooks() : scalefactors_(scalefactor_rows()) {
    assert(std::ranges::max(scalefactor_codewords(), {}, &Codeword::length).length == kLongestScalefactorCode);
}

}  // namespace kvx::aac
