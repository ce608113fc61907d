// Decodes the GOBs of one H.263 picture of any type, and conceals what is lost.
#pragma once

#include "media/h26x/decoding/coverage.h"
#include "media/h26x/h263_coding/decoding/macroblock_parser.h"

namespace kvx::h263 {

struct References {
    const h26x::Picture* forward = nullptr;   ///< An I picture needs it for concealment.
    const h26x::Picture* backward = nullptr;  ///< Of a B picture; for EI and EP pictures the reference layer.
    int64_t trb = 0;                          ///< From the forward reference to the B picture or B part.
    int64_t trd = 1;                          ///< And to the later reference. Not 0.
};

class PictureDecoder {
public:
    /// `b_part` is for PB frames. `edges` is scratch memory.
    PictureDecoder(const PictureHeader& header, const References& references, h26x::Picture& picture,
                   h26x::Picture* b_part, h26x::BlockEdgeStore& edges);

    /// `bits` stands behind the picture header, and ends with the picture.
    void decode(BitReader& bits);

private:
    bool decode_row(BitReader& bits, int row);
    std::optional<int> parse_gob_header(BitReader& bits);
    void reconstruct(Macroblock& macroblock);
    void predict(const Macroblock& macroblock, const h26x::MacroblockView& target) const;
    void reconstruct_b_part(Macroblock& macroblock, const h26x::MacroblockView& p_part);
    void finish();

    const PictureHeader& header_;
    References references_;
    h26x::Picture& picture_;
    h26x::Picture* b_part_;
    h26x::MotionCompensator forward_;
    h26x::MotionCompensator backward_;
    h26x::MotionField backward_motion_;
    MacroblockParser parser_;
    h26x::Coverage coverage_;
    std::vector<uint8_t> deblocking_quants_;
};

}  // namespace kvx::h263
