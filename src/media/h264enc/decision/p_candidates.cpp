/*
 * Searches the motion of a P macroblock from large to small and offers the results to the ranking
 * by estimated cost. The whole macroblock comes first, with up to one probe for a skip on the way.
 * Its best match and its vector in each searched reference are kept in whole_ and whole_vectors_,
 * which limit and seed the partition searches, so find_whole must run before find_partitions.
 * Quadrants follow, then their divisions, and last the halves, which take their references from
 * the quadrants.
 */
#include "media/h264enc/decision/p_candidates.h"

#include <numeric>
#include <utility>

namespace kvx::h264::enc {
namespace {

// The bits that estimates charge for types.
constexpr int kHalvesBits = 2;
constexpr int kQuadrantsBits = 4;
// The two sub-type charges are paid per divided quadrant; one left undivided pays neither.
constexpr int kSubHalvesBits = 3;
constexpr int kSub4x4Bits = 5;

}  // namespace

template <typename Sample>
bool PCandidates<Sample>::find_whole(Macroblock& skipped) {
    const VectorPredictor predictor(context_.neighbours, skipped.motion, 0, kWholeMacroblock);
    const StartCandidates candidates(context_, 0);

    // The macroblock is skipped as soon as the search comes next to the skip vector, if that leaves no residual. A
    // skip is probed once, and not at all if the search first comes there at a cost that leaves it no chance.
    const MotionVector skip_vector = predictor.skip_vector();
    // At QP 26 the limit is 2 * 304 = 608. Without the tool any cost may lead to a probe.
    const Cost probe_limit =
        context_.tools.spare_unlikely_modes ? Cost{kSkipProbeLimit} * kGoodInterCost[context_.cost_qp] : kNoCost;
    bool probed = false;
    const auto settles_for_skip = [&](MotionVector found, int cost) {
        // The order of the tests matters: a vector far from the skip vector leaves the probe
        // unused, while a near one uses it up even if its cost is then too high. Testing the cost
        // first would let a later stage probe after all.
        if (!is_tiny(found - skip_vector) || std::exchange(probed, true) || cost >= probe_limit) return false;
        // This stays set even if the probe fails, so `skipped` means something to the caller only
        // when find_whole returns true.
        skipped.motion.set(0, 0, skip_vector);
        return coder_.can_skip(skipped);
    };

    PartitionSearch<Sample> nearest(context_, coder_.predictor(), kWholeMacroblock, 0, 0, predictor.predict(0));
    candidates.offer_to(nearest, 0);
    if (const MotionVector start = nearest.choose_start(); settles_for_skip(start, nearest.cost())) return true;
    // Left until the start has failed to settle for a skip, as a skipped macroblock needs no
    // refinement.
    nearest.prefetch_refinement();
    const MotionVector unrefined = nearest.search_whole_samples();
    // Kept apart from the refined cost because it sets the limit for starts in older references:
    // 800 here allows a start of up to 900.
    const int unrefined_cost = nearest.cost();
    if (settles_for_skip(unrefined, unrefined_cost)) return true;
    whole_ = nearest.refine();
    if (settles_for_skip(whole_.vector, whole_.cost)) return true;
    // Partitions start from the vector of the whole macroblock in the same reference, so each one
    // searched is recorded.
    whole_vectors_[0] = whole_.vector;
    // Below the good-enough cost an older picture gains little where it wins at all, while the starts alone in the
    // older pictures cost about as much as the whole-sample search in the nearest one.
    if (!context_.tools.drop_poor_references)
        search_further_references(predictor, candidates, kNoCost);
    else if (whole_.cost >= kGoodInterCost[context_.cost_qp])
        search_further_references(predictor, candidates, plus_12_percent(unrefined_cost));

    // Only the best reference is offered, not one candidate for each.
    Macroblock mb(MacroblockType::k16x16);
    mb.motion.set(0, whole_.reference, whole_.vector);
    ranking_.offer(mb, whole_.cost);
    return false;
}

/// Ends at a reference whose best start candidate costs more than `start_limit`.
template <typename Sample>
void PCandidates<Sample>::search_further_references(const VectorPredictor& predictor, const StartCandidates& candidates,
                                                    Cost start_limit) {
    const int count = context_.job.lists.size(0);
    // Reference 0 is done already, so a list of one picture ends here at once.
    for (int reference = 1; reference < count; ++reference) {
        PartitionSearch<Sample> search(context_, coder_.predictor(), kWholeMacroblock, 0, reference,
                                       predictor.predict(reference));
        candidates.offer_to(search, reference);
        // Stretches the best vector so far in proportion to distance, as if the references were
        // evenly spaced and the motion steady. An x of 6 in reference 0 suggests 12 in reference
        // 1; an x of 12 in reference 1 suggests 12 * 3 / 2 = 18 in reference 2. Multiplying first
        // keeps the fraction until the division.
        const auto carried_on = [&](int component) { return component * (reference + 1) / (whole_.reference + 1); };
        search.offer({carried_on(whole_.vector.x), carried_on(whole_.vector.y)});
        search.choose_start();
        // This gives up all older references too, not just this one.
        if (search.cost() > start_limit) return;

        search.search_whole_samples();
        const ListMatch match = search.refine();
        // Stored even if this reference loses, because a partition may still prefer it.
        whole_vectors_[reference] = match.vector;
        if (match.cost < whole_.cost)
            whole_ = match;
        else if (context_.tools.stops_after(reference, count))
            return;
    }
}

template <typename Sample>
void PCandidates<Sample>::find_partitions() {
    SplitCandidate split = find_quadrants();
    // Adds up the costs afresh at each call, so the second call sees what the divisions have
    // saved.
    const auto total = [&] {
        return std::accumulate(split.costs.begin(), split.costs.end(), context_.lambda * kQuadrantsBits);
    };
    // Dividing is tried only when the plain quadrants already win. At lambda 10, four costs of 200
    // make 840 with the type bits, which beats a whole cost of 850.
    if (context_.tools.sub_partitions && total() < whole_.cost)
        for (int quadrant = 0; quadrant < 4; ++quadrant) divide_quadrant(split, quadrant);
    const Cost split_cost = total();
    ranking_.offer(split.mb, split_cost, split_cost <= plus_5_percent(whole_.cost));

    // At lambda 10 and a whole cost of 1000, quadrants at 1080 or more end the search: if four
    // vectors help so little, two are not expected to.
    if (split_cost >= whole_.cost + context_.lambda * kHalvesAllowanceBits) return;
    for (const MacroblockType type : {MacroblockType::k16x8, MacroblockType::k8x16}) {
        const Candidate halves = find_halves(type, split.mb.motion);
        // Closeness is measured from the dearer of the two rivals, so halves near either one
        // qualify.
        ranking_.offer(halves.mb, halves.cost, halves.cost <= plus_5_percent(std::max<Cost>(whole_.cost, split_cost)));
    }
}

template <typename Sample>
ListMatch PCandidates<Sample>::search(const Motion& motion, const Partition& part, int reference,
                                      MotionVector inherited) const {
    // The prediction can depend on earlier partitions of this macroblock, so `motion` must already
    // hold them.
    const MotionVector predicted = VectorPredictor(context_.neighbours, motion, 0, part).predict(reference);
    PartitionSearch<Sample> search(context_, coder_.predictor(), part, 0, reference, predicted);
    search.offer(inherited);
    return search.finish();
}

/// Partitions look no further back than the whole macroblock did.
template <typename Sample>
int PCandidates<Sample>::searched_references() const {
    // With whole_.reference at 1, partitions try references 0 and 1. The whole search goes through
    // references in order, so whole_vectors_ is filled up to that index.
    return context_.tools.all_references ? context_.job.lists.size(0) : whole_.reference + 1;
}

template <typename Sample>
auto PCandidates<Sample>::find_quadrants() const -> SplitCandidate {
    SplitCandidate split = {Macroblock(MacroblockType::k8x8), {}};
    const int count = searched_references();
    for (const Partition& part : kQuadrants) {
        ListMatch best;
        for (int reference = 0; reference < count; ++reference) {
            const ListMatch match = search(split.mb.motion, part, reference, whole_vectors_[reference]);
            if (match.cost < best.cost)
                best = match;
            else if (context_.tools.stops_after(reference, count))
                break;
        }
        // Written before the next quadrant is searched, since its vector prediction may draw on
        // this one.
        split.mb.motion.set(0, part, best.reference, best.vector);
        split.costs[part.quadrant()] = best.cost;
    }
    return split;
}

/// 8x4 and 4x8 are tried only if 4x4 beats the undivided quadrant, which the level may not let it replace.
template <typename Sample>
void PCandidates<Sample>::divide_quadrant(SplitCandidate& split, int quadrant) const {
    const Partition& part = kQuadrants[quadrant];
    Motion& motion = split.mb.motion;
    if (context_.tools.prune_candidates) {
        ScratchMacroblock<Sample> scratch;
        coder_.predictor().luma(scratch.luma(), part, motion);
        // A quadrant judged homogeneous under its present prediction is left undivided, which
        // saves the searches of all three types.
        if (is_homogeneous<Sample>(context_, scratch.luma(), part)) return;
    }

    // Copied before the loop because `motion` may be replaced in it; every type starts from the
    // undivided vector.
    const ListMatch whole = {motion.reference(0, part), motion.vector(0, part)};
    for (const SubType type : {SubType::k4x4, SubType::k8x4, SubType::k4x8}) {
        // Works on a copy, so a division that loses leaves no trace.
        Motion divided = motion;
        const int cost = search_pieces(divided, quadrant, type, whole);
        // Without quarter pieces 4x4 serves purely as a test and is not stored. If it costs 280
        // against 300, the search goes on, but 8x4 must still beat 300.
        if (type == SubType::k4x4 && !context_.tools.quarter_pieces) {
            if (cost >= split.costs[quadrant]) return;
        } else if (cost < split.costs[quadrant]) {
            motion = divided;
            split.mb.sub_types[quadrant] = type;
            // Lowers the bar for the types that follow, so the cheapest one remains.
            split.costs[quadrant] = cost;
        } else if (type == SubType::k4x4) {
            return;
        }
    }
}

template <typename Sample>
int PCandidates<Sample>::search_pieces(Motion& motion, int quadrant, SubType type, const ListMatch& whole) const {
    // The pieces share one reference index.
    const int reference_cost = context_.lambda * reference_bits(whole.reference, context_.job.lists.size(0));
    // The reference is paid for once per quadrant. With a reference cost of 20 and lambda 10, 4x4
    // starts at 20 + 50 = 70; four pieces that match at 60 each add 40, for a total of 230.
    int cost = reference_cost + context_.lambda * (type == SubType::k4x4 ? kSub4x4Bits : kSubHalvesBits);
    for_each_piece(kQuadrants[quadrant], partition_size(type), [&](const Partition& piece) {
        const ListMatch match = search(motion, piece, whole.reference, whole.vector);
        // Stored at once, because the next piece may be predicted from this one.
        motion.set(0, piece, match.reference, match.vector);
        cost += match.cost - reference_cost;
    });
    return cost;
}

/// Each half searches the references that its two quadrants chose.
template <typename Sample>
Candidate PCandidates<Sample>::find_halves(MacroblockType type, const Motion& quadrants) const {
    // The cost starts with the type bits, charged once for both halves.
    Candidate halves = {Macroblock(type), context_.lambda * kHalvesBits};
    for_each_piece(kWholeMacroblock, partition_size(type), [&](const Partition& half) {
        ListMatch best;
        for (int reference = 0; reference < searched_references(); ++reference) {
            const bool chosen = reference == quadrants.references[0][half.quadrant()] ||
                                reference == quadrants.references[0][half.last_quadrant()];
            // If the quadrants of a half chose references 0 and 2, reference 1 is passed over.
            // Both choices lie within searched_references(), so at least one search is made for
            // each half.
            if (!chosen && !context_.tools.all_references) continue;
            const ListMatch match = search(halves.mb.motion, half, reference, whole_vectors_[reference]);
            if (match.cost < best.cost) best = match;
        }
        // The second half may be predicted from the first, so the winner is set before moving on.
        halves.mb.motion.set(0, half, best.reference, best.vector);
        halves.cost += best.cost;
    });
    return halves;
}

// Both sample types are instantiated here, where the member definitions are visible.
template class PCandidates<uint8_t>;
template class PCandidates<uint16_t>;

}  // namespace kvx::h264::enc
