// Writes the block layer (SMPTE 421M 7.1.4) of one picture, and the elements of the macroblock layer that the
// estimator prices: MVDATA of progressive pictures and of fields, HYBRIDPRED, BMVTYPE, CBPCY, MQUANT and the
// transform types. Over a `BitWriter` it writes them, over a `BitCounter` it counts them, so that a cost estimate runs
// this very code.
#pragma once

#include <cstdlib>

#include "media/vc1/coding/macroblock.h"
#include "media/vc1/syntax/code_tables.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::vc1 {

/// How a level of a coding set is sent (SMPTE 421M 8.1.3.10): in the first of escape modes 0 to 2 whose code holds
/// it, with the run and level that the code carries, or else in mode 3, which sends them as they are.
struct LevelCode {
    int mode = 0;
    RunLevel sent;
};

inline LevelCode choose_ac_escape_mode(const CodingSet& set, RunLevel value) {
    const auto holds = [&](RunLevel sent) {
        return sent.run >= 0 && sent.level >= 1 && sent.level <= set.delta_level[sent.last][sent.run];
    };
    const auto [last, run, level] = value;
    if (holds(value)) return {0, value};
    if (const RunLevel sent{last, run, level - set.delta_level[last][run]}; holds(sent)) return {1, sent};
    if (level < RunLevel::kLimit)
        if (const RunLevel sent{last, run - set.delta_run[last][level] - 1, level}; holds(sent)) return {2, sent};
    return {3, value};
}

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
        write_level(coding_set(block, intra), value, negative);
    }
    const CodingSet& coding_set(int block, bool intra) const {
        return intra && block < 4 ? luma_intra_set_ : other_set_;
    }
    /// The bits that `write_level` writes for a level of `set` sent as `code`, less the escape sizes (ESCLVLSZ and
    /// ESCRUNSZ, `escape_sizes_length` bits) that the first level of mode 3 in a picture adds.
    int level_length(const CodingSet& set, LevelCode code) const {
        const int escape = set.codes[CodingSet::kEscape].length;
        if (code.mode < 3) return (code.mode ? escape + code.mode : 0) + set.codes[code.sent.symbol()].length + 1;
        return escape + 2 + 1 + 6 + 1 + mode_3_level_length_;
    }
    int escape_sizes_length() const { return mode_3_level_length_ == 11 ? 5 + 2 : 6 + 2; }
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
        write_mvdata(mvdata_symbol(differential.x, differential.y, header_.half_sample()), more);
    }
    /// The same as `symbol` sends it: its class offsets, or with the escape's index both components as they are.
    void write_mvdata(const MvdataSymbol& symbol, bool more) {
        const int x = symbol.x, y = symbol.y, half = symbol.half;
        bits_.write_code(vector_codes_[symbol.index + (more ? kMoreData : 0)]);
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
    /// MVDATA of a field: a differential, and with two reference fields whether it refers to the field that the
    /// neighbours don't favour (SMPTE 421M 10.7.3).
    void write_field_vector(Vector differential, bool non_dominant);
    /// HYBRIDPRED: whether the vector is predicted from the one above rather than the one to the left.
    void write_hybridpred(bool from_above) { bits_.write_flag(from_above); }
    /// MQUANT of a macroblock with this quantiser (twice MQUANT, plus the half step), where DQPROFILE has one
    /// (SMPTE 421M 7.1.3.4): MQDIFF, and ABSMQ for a quantiser that it doesn't reach.
    void write_mquant(int double_quantiser);
    /// BMVTYPE of a B macroblock that sends its vectors.
    void write_bmvtype(Prediction prediction);
    /// CBPCY of a macroblock of a P or B picture or field; bit 5 - k for block k.
    void write_cbpcy(int pattern);

private:
    void write_level(const CodingSet& set, RunLevel value, bool negative);

    const PictureHeader& header_;
    Sink& bits_;
    const int transform_tables_;
    const CodingSet& luma_intra_set_;
    const CodingSet& other_set_;
    const CodeTable& vector_codes_;
    const CodeTable& cbpcy_codes_;
    const int mode_3_level_length_;  ///< 11 with the conservative escape sizes, else 8.
    bool escape_sizes_sent_;
};

template <typename Sink>
BlockWriter(const PictureHeader&, Sink&) -> BlockWriter<Sink>;

extern template class BlockWriter<BitWriter>;
extern template class BlockWriter<BitCounter>;

}  // namespace kvx::vc1
