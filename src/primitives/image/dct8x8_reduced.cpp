// The inverse transform with neighbouring samples averaged: the row weights are means of those of the full transform,
// and the column butterflies add the outputs that fall together. Also that of a lone DC coefficient, whose rows are
// flat: every column enters the column pass alike.
#include "primitives/image/dct8x8.h"
#include "primitives/image/dct8x8_arithmetic.h"

namespace kvx {
namespace {

using namespace dct8x8;
using Column = std::array<Saturating, 8>;

constexpr int kReducedRowShift = 12;

/// For a row of `Size` results: [row class][n][k] as in kRowBasis, and the rounder of each row.
template <int Size>
struct RowPass {
    int16_t basis[4][Size / 2][8];
    uint32_t rounders[8];
};

constexpr RowPass<4> kHalf = {
    {
        {{16384, 20995, 15137, 7373, 0, -4926, -6270, -4176}, {16384, 8697, -15137, -17799, 0, 11893, 6270, -1730}},
        {{22725, 29121, 20995, 10226, 0, -6833, -8697, -5793}, {22725, 12063, -20995, -24688, 0, 16496, 8697, -2399}},
        {{21407, 27432, 19777, 9633, 0, -6436, -8192, -5457}, {21407, 11363, -19777, -23256, 0, 15539, 8192, -2260}},
        {{19266, 24688, 17799, 8669, 0, -5793, -7373, -4911}, {19266, 10226, -17799, -20929, 0, 13985, 7373, -2034}},
    },
    {66560, 5802, 4520, 3408, 0, 910, 1024, 746},
};

/// The even rows after the first cancel out of the means.
constexpr RowPass<2> kQuarter = {
    {
        {{16384, 14846, 0, -5213, 0, 3483, 0, -2953}},
        {{22725, 20592, 0, -7231, 0, 4832, 0, -4096}},
        {},
        {{19266, 17457, 0, -6130, 0, 4096, 0, -3472}},
    },
    {67072, 5802, 0, 3408, 0, 910, 0, 746},
};

template <int Size>
std::array<Column, Size> transform_rows(const int16_t* src, const RowPass<Size>& pass) {
    std::array<Column, Size> columns;
    for (int y = 0; y < 8; ++y) {
        for (int n = 0; n < Size / 2; ++n) {
            uint32_t by_parity[2] = {pass.rounders[y], 0};
            for (int k = 0; k < 8; ++k) by_parity[k % 2] += pass.basis[kRowClass[y]][n][k] * src[8 * y + k];
            columns[n][y] = narrow(by_parity[0] + by_parity[1], kReducedRowShift);
            columns[Size - 1 - n][y] = narrow(by_parity[0] - by_parity[1], kReducedRowShift);
        }
    }
    return columns;
}

}  // namespace

std::array<int16_t, 8> idct8x8_dc_rows(int16_t dc) {
    Column column;
    for (int y = 0; y < 8; ++y) {
        const uint32_t term = y == 0 ? static_cast<uint32_t>(kRowBasis[0][0][0] * dc) : 0;
        column[y] = narrow(static_cast<uint32_t>(kInverseRounders[y]) + term, kInverseRowShift);
    }
    const Column samples = inverse_column(column);
    std::array<int16_t, 8> rows;
    for (int y = 0; y < 8; ++y) rows[y] = samples[y].value;
    return rows;
}

void idct8x8_s16_half(const int16_t* src, int16_t* dst) {
    const auto columns = transform_rows(src, kHalf);
    for (int x = 0; x < 4; ++x) {
        const Column& r = columns[x];
        const OddTerms odd(r);
        const Saturating even = (times_tan2(r[2]) - r[6]) + (times_tan2(r[6]) + r[2]);
        const Saturating outer = (r[0] + r[0]) + even;
        const Saturating inner = (r[0] + r[0]) - even;
        const Saturating sums[] = {outer + (odd.b0 + odd.b1), inner + (odd.b2 + odd.b3), inner - (odd.b2 + odd.b3),
                                   outer - (odd.b0 + odd.b1)};
        for (int y = 0; y < 4; ++y) dst[4 * y + x] = (sums[y] >> kInverseColumnShift).value;
    }
}

void idct8x8_s16_quarter(const int16_t* src, int16_t* dst) {
    const auto columns = transform_rows(src, kQuarter);
    for (int x = 0; x < 2; ++x) {
        const Column& r = columns[x];
        const OddTerms odd(r);
        const Saturating mean = (r[0] + r[0]) + (r[0] + r[0]);
        const Saturating slope = (odd.b0 + odd.b3) + (times_cos4(odd.u) + times_cos4(odd.u));
        dst[x] = ((mean + slope) >> (kInverseColumnShift + 1)).value;
        dst[2 + x] = ((mean - slope) >> (kInverseColumnShift + 1)).value;
    }
}

}  // namespace kvx
