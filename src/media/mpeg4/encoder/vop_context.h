// What the stages that code one VOP work on.
#pragma once

#include "media/h26x/encoding/motion_search.h"
#include "media/h26x/macroblock/block_edges.h"
#include "media/mpeg4/encoder/encoder_params.h"
#include "media/mpeg4/tools/vop_predictor.h"

namespace kvx::mpeg4 {

/// How far the vectors towards one reference go.
struct SearchReach {
    int x = 0;  ///< Whole samples
    int y = 0;
    int f_code = 1;
};

struct VopContext {
    /// For vectors within `reach`.
    h26x::SearchOptions search_options(const SearchReach& reach) const {
        using enum h26x::SearchPrecision;
        // By quantiser, the SAD that one bit is worth.
        static constexpr uint8_t kBitWeights[32] = {0,  4,  4,  5,  5,  6,  6,  7,  8,  9,  10, 11, 12, 14, 15, 17,
                                                    19, 21, 24, 26, 29, 33, 37, 41, 45, 51, 56, 63, 70, 78, 87, 97};
        return {.pattern = static_cast<h26x::SearchPattern>(settings.MEFlags & settings.kPatternMask),
                .precision = settings.MEPrecision == 4   ? kQuarter
                             : settings.MEPrecision == 2 ? kHalf
                                                         : kWhole,
                .directional_half = (settings.MEFlags & settings.kDirectionalHalf) != 0,
                .with_chroma = (settings.MEFlags & settings.kChromaCost) && vop.coding_type != VopCodingType::kB,
                .bit_weight = kBitWeights[vop.vop_quant],
                .f_code = reach.f_code,
                .rounding = vop.vop_rounding_type};
    }

    h26x::SearchRange search_range(h26x::MacroblockPosition at, const SearchReach& reach) const {
        return h26x::SearchRange::inside(picture, at, settings.short_video_header ? 0 : 16)
            .intersection(h26x::SearchRange::around({}, reach.x, reach.y));
    }

    const Mpeg4EncoderSettings& settings;
    const VideoObjectLayer& layer;
    const VopHeader& vop;
    h26x::Picture& picture;  ///< The source, which is replaced by its reconstruction macroblock by macroblock.
    VopReferences references;
    h26x::BlockEdgeStore& edges;
    SearchReach forward;
    SearchReach backward;
    /// Intra macroblocks keep the DC terms of their blocks alone.
    bool intra_dc_only = false;
};

}  // namespace kvx::mpeg4
