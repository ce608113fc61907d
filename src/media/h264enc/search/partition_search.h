// The motion search of one partition in one reference picture, from start candidates to a quarter-sample vector.
#pragma once

#include "media/h264enc/macroblock_coding/inter_prediction.h"
#include "media/h264enc/search/integer_search.h"

namespace kvx::h264::enc {

/// What a search found for a partition in one list.
struct ListMatch {
    int reference = 0;
    MotionVector vector;
    int cost = std::numeric_limits<int>::max();  ///< Distortion, and the bits of the reference index and the vector.
};

/// The bits that an estimate charges for a reference index.
inline int reference_bits(int reference, int list_size) {
    return list_size <= 2 ? 1 + reference : signed_code_bits(reference);
}

/// The stages are called in the order given here, or all at once with finish().
template <typename Sample>
class PartitionSearch {
public:
    PartitionSearch(const MacroblockContext<Sample>& context, const InterPredictor<Sample>& predictor,
                    const Partition& part, int list, int reference, MotionVector predicted);

    /// Adds a start candidate to the predicted vector.
    void offer(MotionVector candidate) { integer_search_.offer(candidate); }
    /// The same for a start found by whole_sample_start() within the macroblock's search limits.
    void offer_start(Point start) { integer_search_.offer_start(start); }

    MotionVector choose_start();
    /// Asks for what the refinement around the best vector will read. A reference's half-sample planes are larger
    /// than the caches, and other threads wrote them; the whole-sample search leaves time for them to arrive.
    void prefetch_refinement() const;
    MotionVector search_whole_samples();
    ListMatch refine();

    /// Of the best vector so far, with its reference index.
    int cost() const { return best_.cost + reference_cost_; }

    ListMatch finish() {
        choose_start();
        search_whole_samples();
        return refine();
    }

private:
    /// Returns the point of `pattern` around the best vector that became the new best, or zero. With kAllInWindow the
    /// caller knows that every point lies in `window`.
    template <bool kAllInWindow>
    Point try_pattern(Pattern pattern, const SearchWindow& window, bool hadamard);
    /// The first round of a square descent around a whole-sample vector, by absolute differences, in one pass over the
    /// five blocks that its eight points average. Returns the point that became the new best, or zero.
    Point try_quarter_ring();
    int cost_at(Point vector, bool hadamard) const;
    void run_refinement(bool hadamard);
    int chroma_distortion() const;
    MotionVector best_vector() const { return best_.vector; }

    const MacroblockContext<Sample>& context_;
    const InterPredictor<Sample>& predictor_;
    const Partition part_;
    const int reference_;
    const int reference_cost_;
    const CodedPicture& picture_;
    const SearchBlock<Sample> block_;
    IntegerSearch<Sample> integer_search_;
    Match best_;  ///< In quarter samples.
};

}  // namespace kvx::h264::enc
