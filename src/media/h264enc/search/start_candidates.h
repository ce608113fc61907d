// Where the search of a whole macroblock starts: the vectors of its neighbours in space and time.
#pragma once

#include "media/h264enc/search/partition_search.h"

namespace kvx::h264::enc {

/// Gathered once for a list, and offered to the search of each of its references.
class StartCandidates {
public:
    template <typename Sample>
    StartCandidates(const MacroblockContext<Sample>& context, int list);

    /// Asks for what the candidates of the macroblock at `address` will read of other pictures, which other threads
    /// wrote.
    static void prefetch(const PictureJob& job, int address);

    template <typename Sample>
    void offer_to(PartitionSearch<Sample>& search, int reference) const {
        for (int i = 0; i < spatial_count_; ++i) search.offer_start(spatial_[i]);
        // Copies that the stores of the offers can't change, so that they stay in registers.
        const SearchWindow limits = limits_;
        const std::array<int, 2> list_sizes = {job_.lists.size(0), job_.lists.size(1)};
        // Most candidates span the same distance, and a division takes as long as the rest of an offer.
        int factor_list = -1, factor_span = 0, factor = 0;
        for (int i = 0; i < temporal_count_; ++i) {
            const auto& [vector, span, list] = temporal_[i];
            if (reference >= list_sizes[list]) continue;
            if (list != factor_list || span != factor_span) {
                const int distance = job_.coded.order_count - job_.lists.picture(list, reference).order_count;
                factor = 256 * distance / span;
                factor_list = list;
                factor_span = span;
            }
            const MotionVector scaled_vector = scaled(vector, factor);
            search.offer_start(whole_sample_start(list == list_ ? scaled_vector : scaled_vector - vector, limits));
        }
    }

private:
    /// A list 0 vector of the first picture of `list`, and the distance in time that it spans.
    struct Temporal {
        MotionVector vector;
        int span;
        int list;
    };

    bool add_temporal(int list, int address, CornerMotion::Corner corner);

    const PictureJob& job_;
    SearchWindow limits_;
    int list_;
    int spatial_count_ = 0;
    int temporal_count_ = 0;
    /// As starts, found once for the searches in all references, which share the macroblock's limits.
    std::array<Point, 6> spatial_;
    std::array<Temporal, 5> temporal_;
};

}  // namespace kvx::h264::enc
