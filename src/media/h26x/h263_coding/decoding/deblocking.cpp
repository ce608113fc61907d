#include "media/h26x/h263_coding/decoding/deblocking.h"

#include "media/h26x/h263_coding/modified_quantisation.h"
#include "primitives/video/h263/loop_filters.h"

namespace kvx::h263 {

// J.3: all horizontal edges come before the vertical ones. An edge takes the quantiser of the block below it or right
// of it, and where that is not coded the other one's.
void deblock_picture(h26x::Picture& picture, std::span<const uint8_t> quants, const OptionalModes& modes) {
    for (const bool vertical : {false, true}) {
        const auto filter = vertical ? deblock_vertical_edge_h263_u8 : deblock_horizontal_edge_h263_u8;
        for (int index = 0; index < picture.motion.count(); ++index) {
            const h26x::MacroblockPosition at = picture.motion.position_of(index);
            const int inner_quant = quants[index];
            int outer_quant = 0;
            if (vertical ? at.column > 0 : at.row > 0)
                outer_quant = inner_quant != 0 ? inner_quant : quants[index - (vertical ? 1 : picture.columns())];

            const h26x::MacroblockView macroblock = picture.macroblock(at);
            for (int block = 0; block < h26x::kBlockCount; ++block) {
                const bool is_inner = !h26x::is_chroma(block) && (vertical ? block % 2 : block / 2);
                const auto [samples, step] = macroblock.block(block);
                if (const int quant = is_inner ? inner_quant : outer_quant)
                    filter(samples, step, block_quant(quant, block, modes));
            }
        }
    }
}

}  // namespace kvx::h263
