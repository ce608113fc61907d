// Decodes the video packets of one VOP, resynchronises after damage and conceals what is lost.
#pragma once

#include "media/h26x/decoding/coverage.h"
#include "media/mpeg4/decoder/macroblock_parser.h"

namespace kvx::mpeg4 {

class VopDecoder {
public:
    /// `edges` is scratch memory. An I-VOP needs a past reference too, for concealment.
    VopDecoder(const VideoObjectLayer& layer, const VopHeader& vop, const VopReferences& references,
               h26x::Picture& picture, h26x::BlockEdgeStore& edges);

    /// `bits` stands behind the VOP header, and ends with the VOP.
    void decode(BitReader& bits);

private:
    struct Macroblock {
        MacroblockHeader header;
        h26x::MacroblockCoefficients blocks;
    };

    // Each decodes from `next_` on, up to a resync marker or the last macroblock, and returns false at damage.
    bool decode_combined_packet(BitReader& bits);
    bool decode_partitioned_packet(BitReader& bits);
    bool decode_b_packet(BitReader& bits);

    bool is_complete() const { return next_.row == picture_.rows(); }
    bool at_resync_marker(const BitReader& bits) const;
    bool start_next_packet(BitReader& bits);
    bool parse_packet_header(BitReader& bits);
    bool decode_texture(BitReader& bits, const MacroblockHeader& header);
    void reconstruct(Macroblock& macroblock);
    void reconstruct_pending();

    const VideoObjectLayer& layer_;
    const VopHeader& vop_;
    h26x::Picture& picture_;
    VopPredictor predictor_;
    MacroblockParser parser_;
    h26x::Coverage coverage_;
    int resync_marker_length_;
    h26x::MacroblockPosition next_;
    std::vector<MacroblockHeader> partition_;

    /// Overlapped prediction needs the vectors to the right, so there reconstruction lags by one macroblock.
    std::array<Macroblock, 2> macroblocks_;
    Macroblock* pending_ = nullptr;
};

}  // namespace kvx::mpeg4
