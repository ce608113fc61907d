/*
 * Keeps one count per sample as first slices arrive, then deals the samples' sorted decoding times
 * out again by rank of period and count.
 */
#include "containers/mp4/writer/avc_picture_order.h"

#include <algorithm>
#include <numeric>

namespace kovix::codecs::mp4 {

void AvcPictureOrder::take_first_slice(kvx::ByteSpan nal_unit) {
    const auto count = counts_of_stream_.take_first_slice(nal_unit);
    if (!count) {
        // Nothing sets this back, so later pictures that can be counted don't make up for this
        // one.
        counted_all_ = false;
        return;
    }
    if (count->idr && !counts_.empty()) ++period_;
    counts_.push_back({period_, count->order});
}

void AvcPictureOrder::reorder(std::span<int64_t> times) const {
    if (!counted_all_ || counts_.size() != times.size() || !std::ranges::is_sorted(times)) return;
    std::vector<size_t> by_order(times.size());
    std::iota(by_order.begin(), by_order.end(), size_t{0});
    // Within a period in presentation order; the periods follow one another.
    std::ranges::stable_sort(by_order, [&](size_t a, size_t b) {
        return std::pair(counts_[a].period, counts_[a].order) < std::pair(counts_[b].period, counts_[b].order);
    });
    // The loop overwrites `times`, so it reads from a copy: orders 0, 4, 2 at times 0, 1, 2 become
    // times 0, 2, 1.
    const std::vector<int64_t> decoding_times(times.begin(), times.end());
    for (size_t rank = 0; rank < by_order.size(); ++rank) times[by_order[rank]] = decoding_times[rank];
}

}  // namespace kovix::codecs::mp4
