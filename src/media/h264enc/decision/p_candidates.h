// The inter candidates of a macroblock in a P slice.
#pragma once

#include "media/h264/sps.h"
#include "media/h264enc/decision/inter_ranking.h"
#include "media/h264enc/macroblock/vector_prediction.h"
#include "media/h264enc/search/start_candidates.h"

namespace kvx::h264::enc {

/// Lives for one macroblock.
template <typename Sample>
class PCandidates {
public:
    PCandidates(const MacroblockContext<Sample>& context, MacroblockCoder<Sample>& coder, InterRanking<Sample>& ranking)
        : context_(context), coder_(coder), ranking_(ranking) {}

    /// Searches the whole macroblock in every reference. Returns true, and ranks nothing, if it is better skipped.
    bool find_whole(Macroblock& skipped);

    /// Searches 8x8 partitions, their divisions, and the halves.
    void find_partitions();

private:
    struct SplitCandidate {
        Macroblock mb;
        std::array<int, 4> costs;  ///< By quadrant.
    };

    void search_further_references(const VectorPredictor& predictor, const StartCandidates& candidates,
                                   Cost start_limit);
    ListMatch search(const Motion& motion, const Partition& part, int reference, MotionVector inherited) const;
    int searched_references() const;

    SplitCandidate find_quadrants() const;
    void divide_quadrant(SplitCandidate& split, int quadrant) const;
    int search_pieces(Motion& motion, int quadrant, SubType type, const ListMatch& whole) const;
    Candidate find_halves(MacroblockType type, const Motion& quadrants) const;

    const MacroblockContext<Sample>& context_;
    MacroblockCoder<Sample>& coder_;
    InterRanking<Sample>& ranking_;
    ListMatch whole_;
    std::array<MotionVector, kMaxReferenceFrames> whole_vectors_;  ///< The best one in each reference.
};

}  // namespace kvx::h264::enc
