// The texture of one macroblock: its transform, quantisation, intra prediction, codes and reconstruction.
#pragma once

#include "media/h26x/macroblock/block_edges.h"
#include "media/h26x/macroblock/picture.h"
#include "media/mpeg4/tools/vop.h"

namespace kvx::mpeg4 {

struct Texture {
    bool intra = false;
    int quant = 0;
    int pattern = 0;
    bool field_dct = false;
    h26x::MacroblockCoefficients levels;

    // Intra macroblocks only
    bool ac_pred_flag = false;
    h26x::MacroblockCoefficients differences;  ///< The levels less their prediction.
    std::array<const Scan*, h26x::kBlockCount> scans;
};

/// For one VOP, whose source is `picture`, and whose `edges` have started the picture. The coders of rows that are
/// coded at once share them.
class TextureCoder {
public:
    /// With `intra_dc_only`, intra blocks keep their DC terms alone.
    TextureCoder(const VideoObjectLayer& layer, const VopHeader& vop, const h26x::Picture& picture,
                 h26x::BlockEdgeStore& edges, bool intra_dc_only = false);

    void code_intra(h26x::MacroblockPosition at, int quant, Texture& texture) const;
    void code_inter(h26x::MacroblockPosition at, const h26x::MacroblockView& prediction, int quant,
                    Texture& texture) const;

    /// `dc_bits` may be `bits` itself, and then each DC precedes its block.
    template <typename Sink>
    void write(const Texture& texture, Sink& dc_bits, Sink& bits) const;

    /// `target` holds the prediction of an inter macroblock. This uses up the levels.
    void reconstruct(Texture& texture, const h26x::MacroblockView& target) const;

    /// 8 * (bits + squared error / quant^2), with `header_bits` among the bits. `samples` is the target of
    /// `reconstruct`.
    int rate_distortion_cost(h26x::MacroblockPosition at, Texture& texture, int header_bits,
                             const h26x::MacroblockView& samples) const;

private:
    bool may_use_field_dct(h26x::MacroblockPosition at) const;

    const VideoObjectLayer& layer_;
    const VopHeader& vop_;
    const h26x::Picture& picture_;
    h26x::BlockEdgeStore& edges_;
    Quantisers quantisers_;
    bool intra_dc_only_;
};

}  // namespace kvx::mpeg4
