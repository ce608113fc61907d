// Decodes the video packets of one VOP, resynchronises after damage and conceals what is lost.
#pragma once

#include "media/h26x/decoding/coverage.h"
#include "media/mpeg4/decoder/macroblock_parser.h"
#include "media/video/workers.h"

namespace kvx::mpeg4 {

struct ParsedMacroblock {
    MacroblockHeader header;
    h26x::MacroblockCoefficients blocks;
};

/// Runs of parsed macroblocks that wait for their samples. Scratch memory, kept from one VOP to the next.
using ParsedRuns = std::vector<std::vector<ParsedMacroblock>>;

/// The caller's thread parses the macroblocks, and the workers reconstruct them a row at a time behind it. Samples
/// never feed the parsing, and a macroblock is reconstructed from the same vectors as on one thread: those of the
/// macroblocks before it and of its right neighbour, which no later macroblock changes unless a packet leads back.
class VopDecoder {
public:
    /// `edges` and `runs` are scratch memory. An I-VOP needs a past reference too, for concealment.
    VopDecoder(const VideoObjectLayer& layer, const VopHeader& vop, const VopReferences& references,
               h26x::Picture& picture, h26x::BlockEdgeStore& edges, Workers& workers, ParsedRuns& runs);
    ~VopDecoder();

    /// `bits` stands behind the VOP header, and ends with the VOP.
    void decode(BitReader& bits);

private:
    using Macroblock = ParsedMacroblock;

    // Each decodes from `next_` on, up to a resync marker or the last macroblock, and returns false at damage.
    bool decode_combined_packet(BitReader& bits);
    bool decode_partitioned_packet(BitReader& bits);
    bool decode_b_packet(BitReader& bits);

    bool is_complete() const { return next_.row == picture_.rows(); }
    bool at_resync_marker(const BitReader& bits) const;
    bool start_next_packet(BitReader& bits);
    bool parse_packet_header(BitReader& bits);
    bool decode_texture(BitReader& bits, const MacroblockHeader& header);
    void reconstruct(Macroblock& macroblock) const;
    void release_pending();
    /// Hands the released macroblocks to the workers; the pending one opens the next run.
    void start_run();
    std::vector<Macroblock>& run_at(size_t index);
    int run_length() const;
    /// Before `index` is parsed again.
    void finish_runs_from(int index);
    void note_parsing(h26x::MacroblockPosition at);

    const VideoObjectLayer& layer_;
    const VopHeader& vop_;
    h26x::Picture& picture_;
    VopPredictor predictor_;
    MacroblockParser parser_;
    h26x::Coverage coverage_;
    int resync_marker_length_;
    h26x::MacroblockPosition next_;
    std::vector<MacroblockHeader> partition_;

    Workers& workers_;
    ParsedRuns& runs_;
    size_t run_ = 0;         ///< The run being filled,
    int filled_ = 0;         ///< up to here,
    int released_ = 0;       ///< and released for reconstruction up to here.
    int parsed_up_to_ = -1;  ///< The highest index whose parsing began.
    /// Overlapped prediction needs the vectors to the right, so there reconstruction lags by one macroblock: the last
    /// one filled waits.
    bool has_pending_ = false;
    h26x::MacroblockCoefficients b_blocks_;  ///< B-VOPs are reconstructed as they are parsed.
};

}  // namespace kvx::mpeg4
