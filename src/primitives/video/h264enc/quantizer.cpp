#include "primitives/video/h264enc/quantizer.h"

#include "primitives/video/h264/butterflies.h"
#include "primitives/video/h264/scaling.h"

namespace kvx::h264::dsp {
namespace {

/// The reciprocals of the steps, by qP % 6 and by the position classes of normAdjust4x4 and normAdjust8x8.
constexpr uint16_t kMultipliers4x4[6][3] = {
    {13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
    {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559},
};
constexpr uint16_t kMultipliers8x8[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640},
};

/// A position's class is told by its entry in the first row of a normAdjust table, whose entries all differ.
template <size_t Classes>
size_t position_class(const uint8_t (&first_row)[Classes], int entry) {
    return std::ranges::find(first_row, entry) - first_row;
}

/// Half of a third, rounded down, is a sixth rounded down: with one divisor the compiler multiplies instead.
uint32_t fraction_of_step(int step_bits, Rounding rounding) {
    return (1u << step_bits) / 3 >> (rounding == kIntraRounding ? 0 : 1);
}

/// The same fractions to eleven bits, as the larger transforms use them.
uint32_t coarse_fraction_of_step(int step_bits, Rounding rounding) {
    return (rounding == kIntraRounding ? 682u : 342u) << (step_bits - 11);
}

/// Only multiplier 0 counts.
Quantizer dc_quantizer(int qp, uint32_t rounding) {
    Quantizer quantizer{};
    quantizer.multipliers[0] = kMultipliers4x4[qp % 6][0];
    quantizer.rounding = rounding;
    quantizer.shift = qp / 6;
    return quantizer;
}

template <size_t Count>
bool quantize_dc(const std::array<int32_t, Count>& coefficients, Level* levels, const Quantizer& quantizer) {
    int any = 0;
    for (size_t i = 0; i < Count; ++i) any |= levels[i] = quantizer(coefficients[i], 0);
    return any != 0;
}

template <size_t Width, size_t Height>
std::array<int32_t, Width * Height> hadamard_transform(const int32_t* values) {
    std::array<std::array<int32_t, Height>, Width> columns;
    for (size_t y = 0; y < Height; ++y) {
        std::array<int32_t, Width> row;
        std::copy_n(values + Width * y, Width, row.begin());
        row = hadamard(row);
        for (size_t x = 0; x < Width; ++x) columns[x][y] = row[x];
    }
    std::array<int32_t, Width * Height> result;
    for (size_t x = 0; x < Width; ++x) {
        const auto column = hadamard(columns[x]);
        for (size_t y = 0; y < Height; ++y) result[Width * y + x] = column[y];
    }
    return result;
}

/// Only the odd rows of the forward core transform hold a 2, so a coefficient is at most 1, 2 or 4 times the block's
/// sum of absolute differences, as neither, one or both of its indices are odd. Levels stay zero while
/// |coefficient| * multiplier + rounding < 2^(16 + shift).
int zero_sum_limit_4x4(const Quantizer& quantizer) {
    int64_t largest = 0;
    for (int k = 0; k < 16; ++k) {
        const int bound = (1 + (k / 4 & 1)) * (1 + (k % 4 & 1));
        largest = std::max<int64_t>(largest, int64_t{bound} * quantizer.multipliers[k]);
    }
    const int64_t room = (int64_t{1} << (16 + quantizer.shift)) - quantizer.rounding;
    if (room <= 0) return -1;
    return static_cast<int>(std::min<int64_t>(largest == 0 ? INT32_MAX : (room - 1) / largest, INT32_MAX));
}

}  // namespace

Quantizer make_quantizer_4x4(int qp, Rounding rounding) {
    Quantizer quantizer{{}, 2 * fraction_of_step(15 + qp / 6, rounding), qp / 6};
    for (int k = 0; k < 16; ++k) {
        const size_t kind = position_class(kNormAdjust4x4[0], norm_adjust4x4(0, k / 4, k % 4));
        quantizer.multipliers[k] = static_cast<uint16_t>(2 * kMultipliers4x4[qp % 6][kind]);
    }
    quantizer.zero_sum_limit = zero_sum_limit_4x4(quantizer);
    return quantizer;
}

Quantizer make_quantizer_ac(int qp, Rounding rounding) {
    Quantizer quantizer = make_quantizer_4x4(qp, rounding);
    quantizer.multipliers[0] = 0;
    quantizer.zero_sum_limit = zero_sum_limit_4x4(quantizer);
    return quantizer;
}

Quantizer make_quantizer_8x8(const uint8_t* weights, int qp, Rounding rounding) {
    Quantizer quantizer{{}, coarse_fraction_of_step(16 + qp / 6, rounding), qp / 6};
    for (int k = 0; k < 64; ++k) {
        const size_t kind = position_class(kNormAdjust8x8[0], norm_adjust8x8(0, k / 8, k % 8));
        quantizer.multipliers[k] = static_cast<uint16_t>(16 * (kMultipliers8x8[qp % 6][kind] / weights[k]));
    }
    return quantizer;
}

Quantizer make_quantizer_luma_dc(int qp) {
    return dc_quantizer(qp, fraction_of_step(16 + qp / 6, kIntraRounding));
}

Quantizer make_quantizer_chroma420_dc(int qp, Rounding rounding) {
    return dc_quantizer(qp, fraction_of_step(16 + qp / 6, rounding));
}

Quantizer make_quantizer_chroma422_dc(int qp, Rounding rounding) {
    const int dc_qp = qp + 3;
    return dc_quantizer(dc_qp, coarse_fraction_of_step(16 + dc_qp / 6, rounding));
}

bool quant_luma_dc_h264(const int32_t* dc, Level* levels, const Quantizer& quantizer) {
    auto coefficients = hadamard_transform<4, 4>(dc);
    for (int32_t& coefficient : coefficients) coefficient >>= 1;
    return quantize_dc(coefficients, levels, quantizer);
}

bool quant_chroma420_dc_h264(const int32_t* dc, Level* levels, const Quantizer& quantizer) {
    return quantize_dc(hadamard_transform<2, 2>(dc), levels, quantizer);
}

bool quant_chroma422_dc_h264(const int32_t* dc, Level* levels, const Quantizer& quantizer) {
    return quantize_dc(hadamard_transform<2, 4>(dc), levels, quantizer);
}

}  // namespace kvx::h264::dsp
