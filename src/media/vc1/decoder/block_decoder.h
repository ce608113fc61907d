// The block layer (SMPTE 421M 7.1.4): reads the coefficients of a macroblock and reconstructs it over its prediction.
#pragma once

#include "media/vc1/coding/intra_prediction.h"
#include "media/vc1/decoder/overlap_smoothing.h"
#include "media/vc1/syntax/code_tables.h"

namespace kvx::vc1 {

/// Serves one slice. A syntax error fails the reader.
class BlockDecoder {
public:
    BlockDecoder(const Sequence& sequence, const PictureHeader& header, MacroblockGrid& grid, IntraPrediction& intra,
                 const Planes& picture, BitReader& bits);

    /// Reads TTMB and the blocks of the current macroblock.
    void decode_macroblock();
    void finish_row();

private:
    void decode_intra_block(Macroblock& macroblock, int block);
    /// `type` is a symbol of TTBLK.
    void decode_inter_block(Macroblock& macroblock, int block, int type);
    int read_dc_differential(int block, int quantiser);
    template <typename Store>
    int read_coefficients(const CodingSet& set, int position, int end, Store store);
    /// The level has its sign.
    RunLevel read_escaped(const CodingSet& set);
    void read_escape_sizes();

    const Kernels& kernels_ = kernels();
    const PictureHeader& header_;
    MacroblockGrid& grid_;
    IntraPrediction& intra_;
    const Planes picture_;
    BitReader& bits_;
    const CodingSet& luma_intra_set_;
    const CodingSet& other_set_;
    const std::array<const uint8_t*, 4> scans_;
    const int transform_tables_;
    /// Of the luma and the chroma DC differentials.
    const std::array<const CodeTable*, 2> dc_codes_;
    std::optional<OverlapSmoothing> overlap_;
    int escape_level_bits_ = 0;  ///< 0 until the slice has sent both sizes.
    int escape_run_bits_ = 0;
};

}  // namespace kvx::vc1
