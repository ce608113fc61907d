// The scales that turn levels into coefficients, for every quantiser (8.5.9).
#pragma once

#include <bitset>

#include "media/h264/scaling_lists.h"
#include "primitives/video/h264/scaling.h"

namespace kvx::h264 {

/// Makes the scales of a quantiser when they are first needed, and keeps them until the scaling lists change.
class Dequantiser {
public:
    /// Indexed like ScalingLists.
    struct Scales {
        std::array<dsp::Scales4x4, 6> of_4x4;
        std::array<dsp::Scales8x8, 2> of_8x8;
    };

    /// Leaves the levels as they are.
    static constexpr dsp::Scales8x8 kUnitScales = [] {
        dsp::Scales8x8 scales{};
        scales.fill(dsp::kUnitScale);
        return scales;
    }();

    void use(const ScalingLists& lists) {
        if (lists == lists_) return;
        lists_ = lists;
        ready_.reset();
    }

    /// `qp` includes the bit depth's offset.
    const Scales& scales(int qp) {
        if (!ready_[qp]) [[unlikely]]
            make_scales(qp);
        return scales_[qp];
    }

private:
    /// The chroma DC of 4:2:2 is scaled three steps above its quantiser.
    static constexpr int kQuantisers = kMaxQp + qp_bit_depth_offset(14) + 3 + 1;

    [[gnu::noinline]] void make_scales(int qp) {
        for (int i = 0; i < 6; ++i) scales_[qp].of_4x4[i] = dsp::make_scales4x4(lists_.list4x4[i].data(), qp);
        for (int i = 0; i < 2; ++i) scales_[qp].of_8x8[i] = dsp::make_scales8x8(lists_.list8x8[i].data(), qp);
        ready_[qp] = true;
    }

    ScalingLists lists_;
    std::bitset<kQuantisers> ready_;
    std::array<Scales, kQuantisers> scales_;
};

}  // namespace kvx::h264
