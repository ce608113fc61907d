// Decodes the video packets of one VOP, resynchronises after damage and conceals what is lost.
#pragma once

#include "media/h26x/decoding/coverage.h"
#include "media/mpeg4/decoder/macroblock_parser.h"
#include "media/mpeg4/tools/progress.h"

namespace kvx::mpeg4 {

/// For a VOP that is decoded while its references still are: what it waits for, and what it tells.
struct VopSchedule {
    /// In rows. Null for a reference that is complete.
    const Progress* past = nullptr;
    const Progress* future = nullptr;
    int reach = 0;  ///< How many rows below its own a macroblock's prediction may read.
    /// A reference's own, which goes on row by row; whoever started the decoder tells when it is complete.
    Progress* progress = nullptr;
    ByteSpan bytes;  ///< Those of the VOP, which `decode` reads from.
};

class VopDecoder {
public:
    /// `edges` is scratch memory. An I-VOP needs a past reference too, for concealment.
    VopDecoder(const VideoObjectLayer& layer, const VopHeader& vop, const VopReferences& references,
               h26x::Picture& picture, h26x::BlockEdgeStore& edges, const VopSchedule& schedule = {});

    /// `bits` stands behind the VOP header, and ends with the VOP. With a `progress` in the schedule, the picture's
    /// borders are extended too.
    void decode(BitReader& bits);

    /// How many macroblock rows below its own the prediction of a macroblock may read, by the range of the vectors;
    /// for a B-VOP, `future_f_code` is that of its future reference, whose vectors the direct mode scales.
    static int reach_of(const VopHeader& vop, int future_f_code);

private:
    struct Macroblock {
        MacroblockHeader header;
        h26x::MacroblockCoefficients blocks;
    };

    // Each decodes from `next_` on, up to a resync marker or the last macroblock, and returns false at damage. The
    // combined and the B packets keep their position in registers and store it when they end: a load of the position,
    // which the macroblock before stored a field at a time, would wait for all its stores to leave the store queue.
    bool decode_combined_packet(BitReader& bits);
    bool decode_partitioned_packet(BitReader& bits);
    bool decode_b_packet(BitReader& bits);

    bool is_complete() const { return next_.row == picture_.rows(); }
    bool at_resync_marker(const BitReader& bits) const;
    bool start_next_packet(BitReader& bits);
    bool parse_packet_header(BitReader& bits);
    /// macroblock_number and quant_scale of a video packet header, or nothing where there is none.
    std::optional<std::pair<int, int>> read_packet_header(BitReader& bits) const;
    bool decode_texture(BitReader& bits, const MacroblockHeader& header);
    void reconstruct(Macroblock& macroblock);
    void reconstruct_pending();

    /// Before the prediction of a macroblock of `row`.
    void await_references(int row) {
        if (row + 1 + schedule_.reach > ready_rows_) wait_for_references(row);
    }
    void wait_for_references(int row);
    void wait_for_complete_references();
    /// Finds the video packets that could follow, so that the rows before all of them can be told final.
    void find_packets();
    /// Tells what rows are final: those that are decoded, up to `decoded_rows` in the packet at hand, and that no
    /// packet still to come can reach.
    void tell_final_rows(int decoded_rows);
    void finish_picture();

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

    VopSchedule schedule_;
    int ready_rows_;  ///< Of both references, as far as known.
    int told_rows_ = 0;
    size_t packet_start_ = 0;  ///< The bit behind the header of the packet being decoded.
    /// Every place at which a video packet header could stand, by byte; with the least macroblock_number from there on.
    struct PacketPlace {
        size_t byte;
        int least_macroblock;
    };
    std::vector<PacketPlace> packet_places_;
};

}  // namespace kvx::mpeg4
