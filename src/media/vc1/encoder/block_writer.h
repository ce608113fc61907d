// Writes the block layer (SMPTE 421M 7.1.4) of one picture.
#pragma once

#include "media/vc1/syntax/code_tables.h"
#include "media/vc1/syntax/picture_header.h"

namespace kvx::vc1 {

class BlockWriter {
public:
    BlockWriter(const PictureHeader& header, BitWriter& bits);

    void write_dc_differential(int block, int differential);
    /// Of an intra block all but the first. At least one of them is not zero.
    void write_levels(int block, bool intra, const int16_t* levels, const uint8_t* scan);

private:
    void write_level(const CodingSet& set, RunLevel value, bool negative);

    const PictureHeader& header_;
    BitWriter& bits_;
    const CodingSet& luma_intra_set_;
    const CodingSet& other_set_;
    bool has_sent_escape_sizes_ = false;
};

}  // namespace kvx::vc1
