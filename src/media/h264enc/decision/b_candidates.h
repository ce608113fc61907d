// The inter candidates of a macroblock in a B slice.
#pragma once

#include <optional>

#include "media/h264enc/decision/inter_ranking.h"
#include "media/h264enc/macroblock_coding/direct_prediction.h"
#include "media/h264enc/search/partition_search.h"

namespace kvx::h264::enc {

/// By DirectMode: how many macroblocks it lets skip. The next B picture takes the mode that did better.
using DirectModeStatistics = std::array<int, 2>;

/// Lives for one macroblock.
template <typename Sample>
class BCandidates {
public:
    BCandidates(const MacroblockContext<Sample>& context, MacroblockCoder<Sample>& coder, InterRanking<Sample>& ranking,
                DirectModeStatistics& statistics)
        : context_(context), coder_(coder), ranking_(ranking), statistics_(statistics) {}

    /// Ranks direct prediction and the whole macroblock from either list and from both. Returns true, and ranks
    /// nothing, if the macroblock is better skipped.
    bool find_whole(Macroblock& skipped);

    /// Searches quadrants and halves, in the two references that were best for the whole macroblock.
    void find_partitions();

    /// Searches the two vectors of each bi-predicted partition together. Returns what the estimate gains.
    int refine_bi_prediction(Macroblock& mb) const;

private:
    /// A partition's best match in each list, and the costs of the three directions.
    struct Matches {
        std::array<ListMatch, 2> lists;
        std::array<int, 3> costs;
    };

    bool skips_with(DirectMode mode, Macroblock& skipped);
    void rank_direct();
    ListMatch search_whole(int list) const;

    /// `starts` are two more start candidates for each list.
    Matches search_partition(const Motion& motion, const Partition& part,
                             const std::array<std::array<MotionVector, 2>, 2>& starts) const;
    Matches with_bi_cost(const Motion& motion, const Partition& part, const std::array<ListMatch, 2>& lists) const;
    static void apply(const Matches& matches, Direction direction, const Partition& part, Motion& motion);

    Candidate find_quadrants();
    Candidate find_halves(MacroblockType type) const;
    int refine_partition(Motion& motion, const Partition& part) const;

    const MacroblockContext<Sample>& context_;
    MacroblockCoder<Sample>& coder_;
    InterRanking<Sample>& ranking_;
    DirectModeStatistics& statistics_;

    std::optional<Motion> direct_;
    std::array<Cost, 4> direct_costs_ = {kNoCost, kNoCost, kNoCost, kNoCost};  ///< By quadrant.
    std::array<ListMatch, 2> whole_;
    std::array<std::array<MotionVector, 4>, 2> quadrant_vectors_;  ///< By list.
};

}  // namespace kvx::h264::enc
