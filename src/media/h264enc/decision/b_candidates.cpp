/*
 * Offers the inter candidates of one B macroblock to the shared ranking. `find_whole` has to run
 * first: it derives direct motion, ends there if the macroblock can be skipped, and otherwise
 * ranks direct prediction and the three directions of the whole macroblock. The matches and direct
 * costs it stores steer `find_partitions`, where the vectors found for quadrants in turn start the
 * searches of halves. `refine_bi_prediction` uses none of that state and changes the motion of the
 * macroblock handed to it.
 */
#include "media/h264enc/decision/b_candidates.h"

#include "media/h264enc/macroblock/vector_prediction.h"
#include "media/h264enc/search/start_candidates.h"

namespace kvx::h264::enc {
namespace {

// The bits that estimates charge for types.
constexpr int kDirectBits = 1;
// Indexed by Direction: list 0, list 1, both.
constexpr int kDirectionBits[] = {3, 3, 5};  // Of a whole macroblock or a quadrant.
// Indexed by the direction of the first half, then that of the second: list 0 twice is charged 5
// bits, list 0 followed by list 1 is charged 7.
constexpr int kHalvesBits[3][3] = {{5, 7, 7}, {7, 5, 7}, {9, 9, 9}};
constexpr int kQuadrantsBits = 9;

/// The cheapest of three costs by Direction; the first of equals.
Direction cheapest_direction(const std::array<int, 3>& costs) {
    // A tie thus goes to list 0 before list 1, and to a single list before both.
    return static_cast<Direction>(std::ranges::min_element(costs) - costs.begin());
}

}  // namespace

template <typename Sample>
bool BCandidates<Sample>::find_whole(Macroblock& skipped) {
    // The header flag is cast as it stands, so the values of DirectMode must agree with it; they
    // also index the statistics.
    const auto mode = static_cast<DirectMode>(context_.header.direct_spatial_mv_pred_flag);
    // The other mode is tried for its statistics alone and its result is dropped. It must come
    // first, because the call for the slice's own mode then overwrites `direct_` and `skipped`.
    if (context_.job.sequence.params.direct_pred_mode == H264EncoderParams::kAdaptiveDirect)
        skips_with(mode == kSpatialDirect ? kTemporalDirect : kSpatialDirect, skipped);
    if (skips_with(mode, skipped)) return true;
    // Without direct motion the direct costs stay at kNoCost, which keeps `find_quadrants` from
    // choosing direct prediction.
    if (direct_) rank_direct();

    whole_ = {search_whole(0), search_whole(1)};
    Macroblock mb(MacroblockType::k16x16);
    const Matches matches = with_bi_cost(mb.motion, kWholeMacroblock, whole_);
    for (int direction = 0; direction < 3; ++direction) {
        // Each pass sets or clears both lists, so one macroblock can serve for all three offers.
        apply(matches, static_cast<Direction>(direction), kWholeMacroblock, mb.motion);
        ranking_.offer(mb, matches.costs[direction] + context_.lambda * kDirectionBits[direction]);
    }
    return false;
}

template <typename Sample>
bool BCandidates<Sample>::skips_with(DirectMode mode, Macroblock& skipped) {
    direct_ = derive_direct_motion(mode, context_.job.lists, context_.neighbours, context_.address,
                                   context_.job.sequence.sps.direct_8x8_inference_flag);
    // `skipped` keeps its earlier motion here, and the statistics don't count the macroblock.
    if (!direct_) return false;
    skipped.motion = *direct_;
    const bool skips = coder_.can_skip(skipped);
    statistics_[mode] += skips;
    return skips;
}

// Predicts the whole macroblock once but measures it by quadrant, so that `find_quadrants` can
// later set direct prediction against a searched match in each quadrant.
template <typename Sample>
void BCandidates<Sample>::rank_direct() {
    Macroblock mb(MacroblockType::kDirect);
    mb.motion = *direct_;
    ScratchMacroblock<Sample> luma;
    ScratchMacroblock<Sample> chroma;
    coder_.predictor().luma(luma.luma(), mb);
    if (context_.tools.chroma_estimates) coder_.predictor().chroma(chroma.chroma(), mb);

    const int type_cost = context_.lambda * kDirectBits;
    Cost total = type_cost;
    for (const Partition& part : kQuadrants) {
        int distortion = context_.luma_distortion(luma.luma(), part);
        if (context_.tools.chroma_estimates) distortion += context_.chroma_distortion(chroma.chroma(), part);
        // A quadrant's cost carries the type bits itself, while the total has them once. With a
        // lambda of 4 and distortions of 100, 80, 90 and 70, the quadrants cost 104, 84, 94 and
        // 74, and the macroblock 344.
        direct_costs_[part.quadrant()] = distortion + type_cost;
        total += distortion;
    }
    ranking_.offer(mb, total);
}

template <typename Sample>
ListMatch BCandidates<Sample>::search_whole(int list) const {
    const VectorPredictor predictor(context_.neighbours, Motion(), list, kWholeMacroblock);
    const StartCandidates candidates(context_, list);
    const int count = context_.job.lists.size(list);
    ListMatch best;
    for (int reference = 0; reference < count; ++reference) {
        PartitionSearch<Sample> search(context_, coder_.predictor(), kWholeMacroblock, list, reference,
                                       predictor.predict(reference));
        candidates.offer_to(search, reference);
        // The direct vector is a further start only for the reference that direct motion uses in
        // this list.
        if (direct_ && direct_->reference(list, kWholeMacroblock) == reference)
            search.offer(direct_->vector(list, kWholeMacroblock));
        const ListMatch match = search.finish();
        // Equal costs keep the earlier reference. The search can stop early only after a reference
        // that brought no improvement.
        if (match.cost < best.cost)
            best = match;
        else if (context_.tools.stops_after(reference, count))
            break;
    }
    return best;
}

// `motion` must already hold the partitions chosen before this one, since the vector predictor
// reads them. One reference is searched in each list, the one that won for the whole macroblock.
template <typename Sample>
auto BCandidates<Sample>::search_partition(const Motion& motion, const Partition& part,
                                           const std::array<std::array<MotionVector, 2>, 2>& starts) const -> Matches {
    std::array<ListMatch, 2> lists;
    for (int list = 0; list < 2; ++list) {
        const int reference = whole_[list].reference;
        const MotionVector predicted = VectorPredictor(context_.neighbours, motion, list, part).predict(reference);
        PartitionSearch<Sample> search(context_, coder_.predictor(), part, list, reference, predicted);
        for (const MotionVector start : starts[list]) search.offer(start);
        lists[list] = search.finish();
    }
    return with_bi_cost(motion, part, lists);
}

// The vectors of the two lists are taken as found, not searched again. The cost of both is the
// vector and reference bits of each list plus the distortion of the joint prediction.
template <typename Sample>
auto BCandidates<Sample>::with_bi_cost(const Motion& motion, const Partition& part,
                                       const std::array<ListMatch, 2>& lists) const -> Matches {
    Matches matches = {lists, {lists[0].cost, lists[1].cost, 0}};
    int& cost = matches.costs[static_cast<int>(Direction::kBoth)];
    for (int list = 0; list < 2; ++list) {
        const auto& [reference, vector, list_cost] = lists[list];
        const MotionVector predicted = VectorPredictor(context_.neighbours, motion, list, part).predict(reference);
        cost += VectorCost(predicted, context_.lambda)(vector) +
                context_.lambda * reference_bits(reference, context_.job.lists.size(list));
    }

    // A separate motion holds the trial of both lists, so the caller's motion stays as it was.
    Motion both;
    apply(matches, Direction::kBoth, part, both);
    ScratchMacroblock<Sample> scratch;
    coder_.predictor().luma(scratch.luma(), part, both);
    cost += context_.luma_distortion(scratch.luma(), part);
    if (context_.tools.chroma_estimates) {
        coder_.predictor().chroma(scratch.chroma(), part, both);
        cost += context_.chroma_distortion(scratch.chroma(), part);
    }
    return matches;
}

// Clearing the unused list matters where `motion` still holds an earlier direction: the partition
// would otherwise remain bi-predicted.
template <typename Sample>
void BCandidates<Sample>::apply(const Matches& matches, Direction direction, const Partition& part, Motion& motion) {
    for (int list = 0; list < 2; ++list) {
        if (direction == Direction::kBoth || static_cast<int>(direction) == list)
            motion.set(list, part, matches.lists[list].reference, matches.lists[list].vector);
        else
            motion.clear(list, part);
    }
}

template <typename Sample>
void BCandidates<Sample>::find_partitions() {
    // Read before the split is offered, or the split could be compared with its own estimate
    // below. The ranking's best cost wouldn't do, as it may come from a trial and not an estimate.
    const Cost whole_cost = ranking_.least_estimate();
    const Candidate split = find_quadrants();
    ranking_.offer(split.mb, split.cost);
    // Halves are searched only if the quadrants came close to the whole macroblock. They also need
    // the vectors that `find_quadrants` has just stored.
    if (split.cost >= whole_cost + context_.lambda * kHalvesAllowanceBits) return;
    for (const MacroblockType type : {MacroblockType::k16x8, MacroblockType::k8x16}) {
        const Candidate halves = find_halves(type);
        ranking_.offer(halves.mb, halves.cost);
    }
}

template <typename Sample>
Candidate BCandidates<Sample>::find_quadrants() {
    Candidate split = {Macroblock(MacroblockType::k8x8), context_.lambda * kQuadrantsBits};
    const MotionVector whole0 = whole_[0].vector, whole1 = whole_[1].vector;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const Partition& part = kQuadrants[quadrant];
        // The search takes two starts for each list; there is only one here, so it is given twice.
        Matches matches = search_partition(split.mb.motion, part, {{{whole0, whole0}, {whole1, whole1}}});
        // Stored for both lists before a direction is chosen, so that the halves have starts even
        // where the quadrant becomes direct or uses one list.
        for (int list = 0; list < 2; ++list) quadrant_vectors_[list][quadrant] = matches.lists[list].vector;
        for (int i = 0; i < 3; ++i) matches.costs[i] += context_.lambda * kDirectionBits[i];

        const Direction direction = cheapest_direction(matches.costs);
        const Cost cost = matches.costs[static_cast<int>(direction)];
        if (direct_costs_[quadrant] < cost) {
            split.mb.sub_types[quadrant] = SubType::kDirect;
            // The direct motion is copied in because the quadrants that follow take their vector
            // predictors from it.
            split.mb.motion.copy(*direct_, part);
        } else {
            apply(matches, direction, part, split.mb.motion);
        }
        split.cost += std::min(cost, direct_costs_[quadrant]);
    }
    return split;
}

template <typename Sample>
Candidate BCandidates<Sample>::find_halves(MacroblockType type) const {
    Candidate halves = {Macroblock(type), 0};
    Motion& motion = halves.mb.motion;
    for_each_piece(kWholeMacroblock, partition_size(type), [&](const Partition& half) {
        // The starts come from the first and last quadrants that the half covers: 0 and 1 for the
        // upper 16x8 half, 0 and 2 for the left 8x16 half.
        const auto starts = [&](int list) {
            return std::array{quadrant_vectors_[list][half.quadrant()], quadrant_vectors_[list][half.last_quadrant()]};
        };
        const Matches matches = search_partition(motion, half, {starts(0), starts(1)});
        const Direction direction = cheapest_direction(matches.costs);
        apply(matches, direction, half, motion);
        halves.cost += matches.costs[static_cast<int>(direction)];
    });
    const auto direction_of = [&](int quadrant) { return static_cast<int>(motion.direction(kQuadrants[quadrant])); };
    // Quadrants 0 and 3 lie in different halves whichever way the macroblock is cut, so they give
    // both directions. List 0 followed by both lists is charged kHalvesBits[0][2], 7 bits.
    halves.cost += context_.lambda * kHalvesBits[direction_of(0)][direction_of(3)];
    return halves;
}

template <typename Sample>
int BCandidates<Sample>::refine_bi_prediction(Macroblock& mb) const {
    int gain = 0;
    mb.for_each_partition([&](const Partition& part) {
        // A refined partition is written back at once, so the vector predictors of later
        // partitions see its new vectors.
        if (mb.motion.direction(part) == Direction::kBoth) gain += refine_partition(mb.motion, part);
    });
    return gain;
}

/// Tries every pair of quarter-sample steps from the two vectors.
template <typename Sample>
int BCandidates<Sample>::refine_partition(Motion& motion, const Partition& part) const {
    constexpr int kSteps = 1 + std::size(kSquare);
    struct Shifted {
        MotionVector vector;
        int cost;
        ScratchMacroblock<Sample> prediction;
    };
    std::array<std::array<Shifted, kSteps>, 2> shifted;
    for (int list = 0; list < 2; ++list) {
        const int reference = motion.reference(list, part);
        const VectorCost vector_cost(VectorPredictor(context_.neighbours, motion, list, part).predict(reference),
                                     context_.lambda);
        for (int i = 0; i < kSteps; ++i) {
            // Step 0 leaves the vector where it is, so pair 0 below is the starting point.
            const Point step = i == 0 ? Point{} : kSquare[i - 1];
            auto& [vector, cost, prediction] = shifted[list][i];
            vector = motion.vector(list, part) + step;
            cost = vector_cost(vector);
            // Each shifted prediction is made once here and used in kSteps pairs, which leaves
            // just an average and a distortion to compute for each pair.
            coder_.predictor().luma(prediction.luma(), part, context_.job.lists.picture(list, reference), vector);
        }
    }

    std::array<int, kSteps * kSteps> costs;
    for (int i = 0; i < kSteps * kSteps; ++i) {
        // The quotient selects the step of list 0 and the remainder that of list 1.
        Shifted &first = shifted[0][i / kSteps], &second = shifted[1][i % kSteps];
        const int x = 4 * part.x, y = 4 * part.y;
        ScratchMacroblock<Sample> mean;
        context_.kernels.inter.average[dsp::width_index(4 * part.width)](
            mean.luma().at(x, y), first.prediction.luma().at(x, y), second.prediction.luma().at(x, y), 4 * part.height);
        // Reference bits are left out: the references don't change, so they would add the same
        // amount to every pair.
        costs[i] = context_.luma_distortion(mean.luma(), part) + first.cost + second.cost;
    }
    const auto best = std::ranges::min_element(costs) - costs.begin();
    motion.set(0, part, motion.reference(0, part), shifted[0][best / kSteps].vector);
    motion.set(1, part, motion.reference(1, part), shifted[1][best % kSteps].vector);
    // Not negative, since the starting pair is among those compared; a tie with it keeps the
    // vectors and gains 0.
    return costs[0] - costs[best];
}

// The member templates are defined in this source file, so the sample types used elsewhere have to
// be instantiated here.
template class BCandidates<uint8_t>;
template class BCandidates<uint16_t>;

}  // namespace kvx::h264::enc
