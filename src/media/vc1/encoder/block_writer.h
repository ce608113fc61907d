// Writes the block layer (SMPTE 421M 7.1.4) of one picture, and the elements of the progressive macroblock layer that
// the estimator prices: MVDATA, BMVTYPE, CBPCY and the transform types. Over a `BitWriter` it writes them, over a
// `BitCounter` it counts them, so that a cost estimate runs this very code.
#pragma once

#include <cstdlib>

#include "media/vc1/coding/macroblock.h"
#include "media/vc1/syntax/code_tables.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::vc1 {

template <typename Sink>
class BlockWriter {
public:
    /// `escape_sizes_sent` says that an earlier escape of mode 3 in the picture has sent ESCLVLSZ and ESCRUNSZ.
    BlockWriter(const PictureHeader& header, Sink& bits, bool escape_sizes_sent = false);

    /// `quantiser` is the macroblock's; without it the picture's.
    void write_dc_differential(int block, int differential, int quantiser);
    void write_dc_differential(int block, int differential) {
        write_dc_differential(block, differential, header_.pquant);
    }
    /// `count` levels in the order of `scan`; of an intra block all but the first. At least one of them is not zero.
    void write_levels(int block, bool intra, const int16_t* levels, const uint8_t* scan, int count = 64);
    /// The same, given the positions in the scan of the levels that are not zero: bit i for position i.
    void write_coded_levels(int block, bool intra, const int16_t* levels, const uint8_t* scan, uint64_t coded);
    /// One level of block `block`, in the shortest of the escape modes (SMPTE 421M 8.1.3.10) that hold it.
    void write_level(int block, bool intra, RunLevel value, bool negative) {
        write_level(intra && block < 4 ? luma_intra_set_ : other_set_, value, negative);
    }
    bool escape_sizes_sent() const { return escape_sizes_sent_; }
    void set_escape_sizes_sent(bool sent) { escape_sizes_sent_ = sent; }

    /// TTMB of a macroblock whose first coded inter block has this transform and pattern of sub-blocks.
    void write_ttmb(Transform transform, int pattern, bool whole_macroblock);
    /// What each coded inter block says of its transform: the TTBLK that TTMB doesn't make redundant, and its pattern.
    /// The first block's TTMB has been written; `whole_macroblock` is what it said.
    void write_block_transform(bool is_first, bool whole_macroblock, Transform transform, int pattern);

    /// MVDATA of a progressive picture: of a differential, or of an intra macroblock; `more` says that more data
    /// follows (SMPTE 421M 7.1.3.1).
    void write_vector(Vector differential, bool more) {
        const int half = header_.half_sample();
        const MvdataSymbol symbol = mvdata_symbol(differential.x, differential.y, half);
        const int x = symbol.x, y = symbol.y;
        bits_.write_code((*vector_codes_)[symbol.index + (more ? kMoreData : 0)]);
        if (symbol.index == kMvdataEscape) {
            bits_.write(x, header_.k_x() - half);
            return bits_.write(y, header_.k_y() - half);
        }
        bits_.write(2 * (std::abs(x) - kMvdataClassOffset[symbol.class_x]) + (x < 0),
                    symbol.offset_bits(symbol.class_x));
        bits_.write(2 * (std::abs(y) - kMvdataClassOffset[symbol.class_y]) + (y < 0),
                    symbol.offset_bits(symbol.class_y));
    }
    void write_intra_vector(bool more);
    /// BMVTYPE of a B macroblock that sends its vectors.
    void write_bmvtype(Prediction prediction);
    /// CBPCY of a P or B macroblock; bit 5 - k for block k.
    void write_cbpcy(int pattern);

private:
    void write_level(const CodingSet& set, RunLevel value, bool negative);

    const PictureHeader& header_;
    Sink& bits_;
    const int transform_tables_;
    const CodingSet& luma_intra_set_;
    const CodingSet& other_set_;
    const CodeTable* const vector_codes_;  ///< Of a progressive picture; fields and interlaced frames have others.
    bool escape_sizes_sent_;
};

template <typename Sink>
BlockWriter(const PictureHeader&, Sink&) -> BlockWriter<Sink>;

extern template class BlockWriter<BitWriter>;
extern template class BlockWriter<BitCounter>;

}  // namespace kvx::vc1
