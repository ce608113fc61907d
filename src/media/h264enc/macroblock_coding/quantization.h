// The quantisers of a macroblock and the scales that undo them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "media/h264/scaling_lists.h"
#include "primitives/video/h264/scaling.h"
#include "primitives/video/h264enc/quantizer.h"

namespace kvx::h264::enc {

/// Pairs are indexed by dsp::Rounding. Only 8x8 blocks ever have a scaling list that is not flat.
struct Quantization {
    /// The quantisers are QP'Y and QP'C.
    Quantization(int luma, int chroma, const ScalingLists& lists)
        : luma_ac(dsp::make_quantizer_ac(luma, dsp::kIntraRounding)),
          luma_dc(dsp::make_quantizer_luma_dc(luma)),
          chroma_ac(dsp::make_quantizer_ac(chroma, dsp::kInterRounding)),
          luma_scales_4x4(dsp::make_scales4x4(lists.list4x4[0].data(), luma)),
          chroma_scales(dsp::make_scales4x4(lists.list4x4[0].data(), chroma)),
          chroma_422_dc_scale(dsp::make_scales4x4(lists.list4x4[0].data(), chroma + 3)[0]) {
        for (const dsp::Rounding rounding : {dsp::kIntraRounding, dsp::kInterRounding}) {
            luma_4x4[rounding] = dsp::make_quantizer_4x4(luma, rounding);
            luma_8x8[rounding] = dsp::make_quantizer_8x8(lists.list8x8[rounding].data(), luma, rounding);
            luma_scales_8x8[rounding] = dsp::make_scales8x8(lists.list8x8[rounding].data(), luma);
            chroma420_dc[rounding] = dsp::make_quantizer_chroma420_dc(chroma, rounding);
            chroma422_dc[rounding] = dsp::make_quantizer_chroma422_dc(chroma, rounding);
        }
        chroma420_zero_sum_limit =
            std::min(chroma_ac.zero_sum_limit, dc_zero_sum_limit(chroma420_dc[dsp::kInterRounding]));
        chroma422_zero_sum_limit =
            std::min(chroma_ac.zero_sum_limit, dc_zero_sum_limit(chroma422_dc[dsp::kInterRounding]));
    }

    /// The Hadamard transform of the DC coefficients only adds and subtracts them, so none of its results exceeds the
    /// sum of the coefficients' magnitudes. The largest such sum that leaves every DC level zero, or -1.
    static int dc_zero_sum_limit(const dsp::Quantizer& quantizer) {
        const int64_t room = (int64_t{1} << (16 + quantizer.shift)) - quantizer.rounding;
        return room <= 0 ? -1 : static_cast<int>(std::min<int64_t>((room - 1) / quantizer.multipliers[0], INT32_MAX));
    }

    std::array<dsp::Quantizer, 2> luma_4x4;
    std::array<dsp::Quantizer, 2> luma_8x8;
    dsp::Quantizer luma_ac;
    dsp::Quantizer luma_dc;
    dsp::Quantizer chroma_ac;
    std::array<dsp::Quantizer, 2> chroma420_dc;
    std::array<dsp::Quantizer, 2> chroma422_dc;

    dsp::Scales4x4 luma_scales_4x4;
    std::array<dsp::Scales8x8, 2> luma_scales_8x8;
    dsp::Scales4x4 chroma_scales;
    int32_t chroma_422_dc_scale;
    /// Every level of an inter macroblock's chroma plane, DC and AC, is zero while the sum of its absolute differences
    /// is no more than this: a DC coefficient of a 4x4 block is the sum of its differences, and no other coefficient
    /// reaches 4 times that.
    int chroma420_zero_sum_limit;
    int chroma422_zero_sum_limit;
};

}  // namespace kvx::h264::enc
