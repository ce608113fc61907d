/*
 * Chooses the intra type and modes of one macroblock and keeps the cheapest choice in `best_`. The
 * constructor settles a 16x16 mode, preceded by the chroma mode where estimates include chroma.
 * `try_smaller_blocks` may then replace it with 8x8 or 4x4 blocks, and `finish` fills in a chroma
 * mode that is still open. The searches of smaller blocks code each block before they go on to the
 * next, which is predicted from it. The coding tools decide whether costs are estimates, trials or
 * estimates confirmed by a trial.
 */
#include "media/h264enc/decision/intra_decision.h"

#include <numeric>

#include "primitives/video/metrics/block_activity.h"

namespace kvx::h264::enc {
namespace {

// The bits that estimates charge.
constexpr int kModeBits[] = {1, 3, 3, 5};  // For Intra16x16PredMode and intra_chroma_pred_mode alike.
// The stream signals a predicted mode with a single flag, and another mode with the flag and three
// more bits.
constexpr int kPredictedModeBits = 1;
constexpr int kOtherModeBits = 4;
// Charged once for the macroblock, on top of the mode bits of its blocks.
constexpr int kIntra4x4Bits = 24;
constexpr int kIntra8x8Bits = 12;
constexpr int kIntraInBSliceBits = 9;

/// Measures the modes of one 4x4 or 8x8 block against the source, and keeps the best.
template <typename Sample, int Size>
class BlockModes {
public:
    // `index` counts 4x4 blocks for both sizes, so 8x8 blocks have 0, 4, 8 and 12. The modes of
    // earlier blocks must already be in `mb`, as the predicted mode is derived from them.
    BlockModes(const MacroblockContext<Sample>& context, const Macroblock& mb, int index, bool hadamard)
        : context_(context),
          x_(dsp::luma4x4_x(index)),
          y_(dsp::luma4x4_y(index)),
          available_(Size == 4 ? dsp::kNeighbours4x4[context.available][index]
                               : dsp::block_neighbours(context.available, x_, y_, Size)),
          predicted_mode_(predicted_intra_mode(context.neighbours, mb, x_ / 4, y_ / 4)),
          metric_(!hadamard   ? context.metrics.of(Size, Size).sad
                  : Size == 4 ? context.metrics.of(4, 4).satd
                              : context.metrics.hadamard8x8_satd) {
        // The kernel gives sums of absolute differences, so it can't stand in for the Hadamard
        // metric.
        if (Size == 4 && !hadamard && has(dsp::kAllSides)) {
            context.encoder_kernels.intra4x4_sads(context.source_luma.at(x_, y_), context.luma.at(x_, y_), available_,
                                                  sads_.data());
            measured_all_ = true;
        }
    }

    bool has(dsp::Neighbours wanted) const { return dsp::has(available_, wanted); }
    int best_mode() const { return cheapest_.index(); }
    int best_cost() const { return cheapest_.cost(); }
    int mode_cost(int mode) const {
        return context_.lambda * (mode == predicted_mode_ ? kPredictedModeBits : kOtherModeBits);
    }

    /// Returns the distortion alone.
    int measure(int mode) {
        // The mode bits go into the running best but not into the result, so callers that rank
        // full costs must add `mode_cost` themselves.
        const int distortion = measured_all_ ? sads_[mode] : predict_and_measure(mode);
        cheapest_.consider(distortion + mode_cost(mode), mode);
        return distortion;
    }

    /// With all neighbours, the better of vertical and horizontal leads to its two neighbouring directions, and the
    /// better of those to one diagonal.
    void measure_promising_modes() {
        measure(dsp::kIntraDc);
        // With a side missing the directions can't be narrowed down, so each mode whose neighbours
        // exist is measured.
        if (!has(dsp::kLeft | dsp::kAbove)) {
            for (int mode = 0; mode < dsp::kIntraNxNModes; ++mode)
                if (mode != dsp::kIntraDc && has(dsp::kIntraNxNNeeds[mode])) measure(mode);
            return;
        }
        // Directions are compared by distortion alone. If vertical wins, vertical-left is
        // measured, then vertical-right; if the latter is lower, diagonal down-right follows,
        // otherwise down-left. That makes at most six of the nine modes.
        const bool vertical = measure(dsp::kIntraVertical) < measure(dsp::kIntraHorizontal);
        const int outward = measure(vertical ? dsp::kIntraVerticalLeft : dsp::kIntraHorizontalUp);
        // Without the corner sample the second neighbouring direction isn't measured, and the
        // diagonal is down-left.
        const bool through_corner =
            has(dsp::kAboveLeft) && measure(vertical ? dsp::kIntraVerticalRight : dsp::kIntraHorizontalDown) < outward;
        measure(through_corner ? dsp::kIntraDiagonalDownRight : dsp::kIntraDiagonalDownLeft);
    }

private:
    // Predicts from the reconstructed samples around the block in `context_.luma`, so the blocks
    // before it must have been coded with their final modes.
    int predict_and_measure(int mode) const {
        const dsp::IntraKernels<Sample>& intra = context_.kernels.intra;
        alignas(16) Sample prediction[Size * Size];
        (Size == 4 ? intra.luma4x4 : intra.luma8x8)[mode]({prediction, Size}, context_.luma.at(x_, y_), available_,
                                                          context_.format.bit_depth_luma);
        const dsp::Block<const Sample> source = context_.source_luma.at(x_, y_);
        return metric_(source.data, source.stride, prediction, Size);
    }

    const MacroblockContext<Sample>& context_;
    const int x_;
    const int y_;
    const dsp::Neighbours available_;
    const int predicted_mode_;
    BlockDistance<Sample>* const metric_;
    CheapestPoint cheapest_;
    /// A 4x4 block with neighbours on all sides has the sums of absolute differences of all modes measured at once.
    bool measured_all_ = false;
    std::array<int, dsp::kIntraNxNModes> sads_;
};

template <int Size>
void set_block_mode(Macroblock& mb, int index, int mode) {
    // An 8x8 block writes its mode to all four of its 4x4 entries, so neighbours can look modes up
    // by 4x4 block whatever the transform size.
    for (int i = 0; i < Size * Size / 16; ++i)
        mb.intra_modes[block_at_index(index + i).first_block()] = static_cast<uint8_t>(mode);
}

}  // namespace

template <typename Sample>
IntraDecision<Sample>::IntraDecision(const MacroblockContext<Sample>& context, MacroblockCoder<Sample>& coder,
                                     Trials<Sample>& trials)
    : context_(context), coder_(coder), trials_(trials), best_{Macroblock(MacroblockType::kIntra16x16)} {
    // The chroma cost is kept apart in `overhead_` because it is the same whichever luma type
    // wins.
    if (context.tools.chroma_estimates) overhead_ = choose_chroma_mode();
    // Only estimates need this charge for an intra macroblock in a B slice; with rate-distortion
    // tools it is left out.
    if (context.header.slice_type == SliceType::kB && !context.tools.rate_distortion)
        overhead_ += context.lambda * kIntraInBSliceBits;
    choose_16x16_mode();
}

template <typename Sample>
Macroblock IntraDecision<Sample>::finish() {
    // The constructor skips the chroma search where estimates leave chroma out, so it is done
    // here, once the luma choice is settled.
    if (context_.format.has_chroma() && !has_chroma_mode_) choose_chroma_mode();
    return best_.mb;
}

template <typename Sample>
Cost IntraDecision<Sample>::choose_chroma_mode() {
    // Lambda follows the chroma quantiser, and the clamp keeps the table index from passing
    // kMaxQp.
    const int lambda = kMotionLambda[std::min(context_.chroma_qp_prime, kMaxQp)];
    const auto estimate = [&](int mode) -> Cost {
        ScratchMacroblock<Sample> scratch;
        // One mode serves both chroma planes, so it is judged by their joint distortion.
        for (int plane = 0; plane < 2; ++plane) {
            context_.kernels.intra.chroma[context_.format.chroma_layout()][mode](
                scratch.chroma().plane(plane), context_.chroma.plane(plane), context_.available,
                context_.format.bit_depth_chroma);
        }
        return context_.chroma_distortion(scratch.chroma(), kWholeMacroblock) + lambda * kModeBits[mode];
    };

    Cost least = kNoCost;
    Macroblock trial = best_.mb;
    for (const auto mode :
         {dsp::kIntraChromaDc, dsp::kIntraChromaVertical, dsp::kIntraChromaHorizontal, dsp::kIntraChromaPlane}) {
        if (!dsp::has(context_.available, dsp::kIntraChromaNeeds[mode])) continue;
        trial.intra_chroma_mode = mode;
        const Cost cost = context_.tools.rate_distortion ? trials_.intra_chroma(trial) : estimate(mode);
        // A tie keeps the mode tried earlier, and DC is tried first.
        if (cost >= least) continue;
        least = cost;
        best_.mb.intra_chroma_mode = mode;
    }
    has_chroma_mode_ = true;
    return least;
}

template <typename Sample>
void IntraDecision<Sample>::choose_16x16_mode() {
    // With neighbours on all sides, the sums of absolute differences of all modes are measured at once.
    std::array<int, dsp::kIntra16x16Modes> sads;
    // The shortcut applies only where sums of absolute differences are the metric in any case, so
    // it changes the speed and not the kind of cost.
    const bool measured = context_.tools.sad_estimates && !context_.tools.trial_every_candidate &&
                          dsp::has(context_.available, dsp::kAllSides);
    if (measured)
        context_.encoder_kernels.intra16x16_sads(context_.source_luma, context_.luma, context_.format.bit_depth_luma,
                                                 sads.data());

    const auto price = [&](uint8_t mode) -> Cost {
        if (context_.tools.trial_every_candidate) {
            Macroblock trial = best_.mb;
            trial.intra_16x16_mode = mode;
            return trials_.intra_luma(trial);
        }
        // With a lambda of 4, a sum of 600 and a mode of 3 bits, the price is 612.
        if (measured) return sads[mode] + context_.lambda * kModeBits[mode];
        ScratchMacroblock<Sample> scratch;
        context_.kernels.intra.luma16x16[mode](scratch.luma(), context_.luma, context_.available,
                                               context_.format.bit_depth_luma);
        return context_.luma_distortion(scratch.luma(), kWholeMacroblock) + context_.lambda * kModeBits[mode];
    };

    for (const uint8_t mode :
         {dsp::kIntra16x16Dc, dsp::kIntra16x16Vertical, dsp::kIntra16x16Horizontal, dsp::kIntra16x16Plane}) {
        if (!dsp::has(context_.available, dsp::kIntra16x16Needs[mode])) continue;
        const Cost cost = price(mode);
        // The mode has to be updated before the cost, because the next line overwrites the value
        // it is compared with.
        best_.mb.intra_16x16_mode = cost < best_.cost ? mode : best_.mb.intra_16x16_mode;
        best_.cost = std::min(cost, best_.cost);
    }
    // The mode was chosen by estimate, but later rivals are priced by trial. Its cost is therefore
    // replaced by a trial's, or the two kinds would be compared with each other.
    if (context_.tools.rate_distortion && !context_.tools.trial_every_candidate)
        best_.cost = trials_.intra_luma(best_.mb);
}

template <typename Sample>
bool IntraDecision<Sample>::has_detail() const {
    const auto [samples, stride] = context_.source_luma;
    // Both thresholds depend on `cost_qp`, so what counts as detail changes with the quantiser.
    const int step = kDetailStep[context_.cost_qp], count = kDetailCount[context_.cost_qp];
    if constexpr (sizeof(Sample) == 1)
        return check_gradient_count_16x16_u8(samples, stride, step, count);
    else
        return check_gradient_count_16x16_u16(samples, stride, step, count);
}

// `rival` is the cost to beat, or kNoCost if there is none. The search is dropped when the 16x16
// choice is already too far behind the rival or the source lacks detail.
template <typename Sample>
void IntraDecision<Sample>::try_smaller_blocks(Cost rival) {
    if (cost() > plus_25_percent(rival) || !has_detail()) return;
    if (context_.job.sequence.pps.transform_8x8_mode_flag) {
        const Candidate candidate = choose_block_modes<8>(best_.cost);
        // If 8x8 blocks do clearly worse than the best so far, 4x4 blocks aren't tried, except
        // where there is no rival and an intra type has to be chosen anyway.
        if (rival != kNoCost && candidate.cost > plus_25_percent(best_.cost)) return;
        if (candidate.cost < best_.cost) best_ = candidate;
    }
    // `overhead_` isn't part of these costs, so it is taken off the rival. With a best of 980, a
    // rival of 1000 and an overhead of 40, the bound is 960: a candidate of 970 would beat the
    // 16x16 mode but still lose to the rival.
    const Cost bound = std::min(best_.cost, rival - overhead_);
    if (const Candidate candidate = choose_block_modes<4>(bound); candidate.cost < bound) {
        best_ = candidate;
        // A cost below the bound means that the 4x4 search ran to its end. It was also the last to
        // code luma, so the coder's luma is that of `best_`. An 8x8 winner can't claim this, as
        // the 4x4 search codes over it.
        luma_is_coded_ = true;
    }
}

template <typename Sample>
template <int Size>
Candidate IntraDecision<Sample>::choose_block_modes(Cost bound) {
    const CodingTools& tools = context_.tools;
    // With rate-distortion tools the sum only serves to give up early and is replaced at the end,
    // so it starts without type bits.
    Candidate candidate = {Macroblock(MacroblockType::kIntraNxN),
                           tools.rate_distortion ? 0 : context_.lambda * (Size == 4 ? kIntra4x4Bits : kIntra8x8Bits)};
    Macroblock& mb = candidate.mb;
    mb.transform_8x8 = Size == 8;
    mb.intra_chroma_mode = best_.mb.intra_chroma_mode;
    coder_.residual_coder().start_luma(mb, false);

    std::optional<CabacEstimate> estimate;
    // Whether the estimate is present also selects the way each block's mode is chosen in the
    // loop.
    if (tools.trial_every_candidate) estimate = trials_.start_estimate();
    // An estimate charges each block that is still to come at least the bit of a predicted mode, which makes giving up
    // certain sooner. Not for 8x8 blocks, whose cost at giving up is weighed once more.
    const Cost least_per_block = Size == 4 && !tools.rate_distortion ? Cost{context_.lambda} * kPredictedModeBits : 0;
    for (int index = 0; index < 16; index += Size * Size / 16) {
        candidate.cost +=
            estimate ? choose_mode_by_trial<Size>(mb, index, *estimate) : choose_mode_by_estimate<Size>(mb, index);
        // With a lambda of 4, ten blocks remain after index 5 and cost at least 40. A sum of 470
        // against a bound of 500 then gives 510, and the search ends. The returned cost is above
        // the bound, so the unfinished candidate can't pass for a winner.
        if (const Cost least_to_come = least_per_block * (15 - index); candidate.cost + least_to_come > bound) {
            candidate.cost += least_to_come;
            return candidate;
        }
        // Coded now because the next block predicts its samples from this one's reconstruction.
        coder_.code_intra_block(mb, index);
    }
    if (tools.rate_distortion) candidate.cost = trials_.coded_intra_luma(mb);
    return candidate;
}

template <typename Sample>
template <int Size>
Cost IntraDecision<Sample>::choose_mode_by_estimate(Macroblock& mb, int index) {
    // The Hadamard metric is used unless the tools ask for plain sums of absolute differences.
    BlockModes<Sample, Size> modes(context_, mb, index, !context_.tools.sad_estimates);
    modes.measure_promising_modes();
    set_block_mode<Size>(mb, index, modes.best_mode());
    return modes.best_cost();
}

template <typename Sample>
template <int Size>
Cost IntraDecision<Sample>::choose_mode_by_trial(Macroblock& mb, int index, CabacEstimate& estimate) {
    // The metric only shortens the list of modes here, and the trials decide, so the Hadamard
    // distance is used whatever the tools say.
    BlockModes<Sample, Size> modes(context_, mb, index, true);
    std::array<int, dsp::kIntraNxNModes> order;
    std::iota(order.begin(), order.end(), 0);
    std::span<int> tried = order;
    if (context_.tools.preselect_intra_modes && modes.has(dsp::kAllSides)) {
        constexpr int kPreselected = 3;
        std::array<std::pair<int, int>, dsp::kIntraNxNModes> ranks;
        // Pairing the cost with the mode number makes the order definite: of two equal costs the
        // lower mode ranks first.
        for (const int mode : order) ranks[mode] = {modes.measure(mode) + modes.mode_cost(mode), mode};
        std::ranges::partial_sort(order, order.begin() + kPreselected, {}, [&](int mode) { return ranks[mode]; });
        tried = tried.first(kPreselected);
    }

    // Each mode is tried from the same CABAC state. Only the winner's state is handed back, as the
    // start for the next block.
    const CabacEstimate start = estimate;
    std::pair<Cost, int> best = {kNoCost, dsp::kIntraDc};
    for (const int mode : tried) {
        if (!modes.has(dsp::kIntraNxNNeeds[mode])) continue;
        set_block_mode<Size>(mb, index, mode);
        CabacEstimate after = start;
        const std::pair<Cost, int> result = {trials_.intra_block(mb, index, after, best.first), mode};
        // Comparing pairs lets the lower mode number win a tie, so the result doesn't depend on
        // the order in which preselection left the modes.
        if (result >= best) continue;
        best = result;
        estimate = after;
    }
    // The loop leaves the mode tried last in `mb`, so the winner has to be written back before the
    // block is coded.
    set_block_mode<Size>(mb, index, best.second);
    return best.first;
}

// The definitions are in this source file, so both sample widths are instantiated here for the
// code that uses them.
template class IntraDecision<uint8_t>;
template class IntraDecision<uint16_t>;

}  // namespace kvx::h264::enc
