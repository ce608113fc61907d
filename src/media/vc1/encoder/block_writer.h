// Writes the block layer (SMPTE 421M 7.1.4) of one picture, and the transform types of the macroblock layer.
#pragma once

#include "media/vc1/syntax/code_tables.h"
#include "media/vc1/syntax/picture_header.h"

namespace kvx::vc1 {

class BlockWriter {
public:
    BlockWriter(const PictureHeader& header, BitWriter& bits);

    /// `quantiser` is the macroblock's; without it the picture's.
    void write_dc_differential(int block, int differential, int quantiser);
    void write_dc_differential(int block, int differential) {
        write_dc_differential(block, differential, header_.pquant);
    }
    /// `count` levels in the order of `scan`; of an intra block all but the first. At least one of them is not zero.
    void write_levels(int block, bool intra, const int16_t* levels, const uint8_t* scan, int count = 64);

    /// TTMB of a macroblock whose first coded inter block has this transform and pattern of sub-blocks.
    void write_ttmb(Transform transform, int pattern, bool whole_macroblock);
    /// What each coded inter block says of its transform: the TTBLK that TTMB doesn't make redundant, and its pattern.
    /// The first block's TTMB has been written; `whole_macroblock` is what it said.
    void write_block_transform(bool is_first, bool whole_macroblock, Transform transform, int pattern);

private:
    void write_level(const CodingSet& set, RunLevel value, bool negative);

    const PictureHeader& header_;
    BitWriter& bits_;
    const int transform_tables_;
    const CodingSet& luma_intra_set_;
    const CodingSet& other_set_;
    bool has_sent_escape_sizes_ = false;
};

}  // namespace kvx::vc1
