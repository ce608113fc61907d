#include "media/mpeg2/encoder/mode_decision.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

#include "primitives/video/metrics/block_activity.h"

namespace kvx::mpeg2 {
namespace {

/// The cost of a unit of variance. Two vectors have to earn their bits.
constexpr int kPlainWeight = 16;
constexpr int kSplitWeight = 17;
/// Added to the variance of an intra macroblock whose DC values start afresh.
constexpr int kDcRestartPenalty = 2;

int variance_of(std::span<const BlockStatistics> blocks) {
    int sum = 0;
    for (const BlockStatistics& block : blocks) sum += block.variance;
    return sum;
}

int weight_of(const Motion& motion) {
    return motion.type == MotionType::kSplit ? kSplitWeight : kPlainWeight;
}

/// What a predicted macroblock codes beyond what its residual varies, in the units of a variance. An intra block's DC
/// term is predicted from the block before it, but a predicted block codes the mean of its residual as a coefficient
/// of its own. Where every block's residual is mostly such an offset (one way, beyond what the quantiser drops and
/// beyond twice the residual's spread), as a flash, a fade or a cut to a flat picture leaves it, the offsets count
/// against predicting the macroblock at all. They don't rank vectors: an offset that every vector leaves says nothing
/// of where the picture moved, and a textured macroblock whose mean merely drifts keeps the mode that it had. A
/// block's sum is at most 64 x 255 in magnitude, and its variance is per sample.
int offsets_of(std::span<const BlockStatistics> blocks, int quantiser_scale) {
    int offsets = 0, signs = 0;
    for (const BlockStatistics& block : blocks) {
        const int offset = std::abs(block.sum) / 64 - quantiser_scale / 4;
        if (offset <= 0 || offset * offset <= 4 * block.variance) return 0;
        offsets += offset * offset;
        signs += block.sum > 0 ? 1 : -1;
    }
    return std::abs(signs) == std::ssize(blocks) ? offsets : 0;
}

/// For a block of `size` at `position` in a plane of `extent`, all in whole samples.
std::pair<int, int> vector_bounds(int position, int size, int extent, int range) {
    return {-2 * std::min(range, position), std::min(2 * range - 1, 2 * (extent - size - position))};
}

/// Forward from `forward`, backward from `backward`.
Motion combined(Motion forward, const Motion& backward) {
    forward.directions = kBothDirections;
    for (int r = 0; r < 2; ++r) {
        forward.vectors[r][1] = backward.vectors[r][1];
        forward.field_select[r][1] = backward.field_select[r][1];
    }
    return forward;
}

}  // namespace

/// The direction of a motion that predicts the whole macroblock of a frame picture from one vector.
std::optional<int> ModeDecision::single_frame_direction(const Motion& motion) const {
    if (!plan_.syntax.is_frame() || motion.type != MotionType::kWhole || motion.directions == kBothDirections)
        return std::nullopt;
    return motion.directions == kForward ? 0 : 1;
}

bool ModeDecision::is_negligible(const LumaStatistics& blocks) const {
    return std::ranges::all_of(
        blocks, [&](BlockStatistics block) { return mpeg2::is_negligible(block, plan_.quantiser_scale); });
}

bool ModeDecision::predicts_well(const Motion& motion) {
    const Samples prediction = buffer_.samples(plan_.sequence.format());
    LumaStatistics luma;
    if (const std::optional<int> s = single_frame_direction(motion)) {
        // The measure interpolates as the prediction would, straight from the reference.
        const MotionVector v = motion.vectors[0][*s];
        const uint8_t* const reference = plan_.predictor.frame_luma(*s, v, x_, y_);
        if (!reference) return false;
        compute_residual_variance_halfpel_16x16_u8(source_.planes[0], source_.luma_stride, reference,
                                                   plan_.predictor.frame(*s).luma_stride, halfpel_cost_mode(v.x, v.y),
                                                   luma.data());
    } else {
        if (!plan_.predictor.predict(motion, x_, y_, prediction.luma_only())) return false;
        compute_residual_variance_halfpel_16x16_u8(source_.planes[0], source_.luma_stride, prediction.planes[0],
                                                   prediction.luma_stride, 0, luma.data());
    }
    if (!is_negligible(luma)) return false;

    // The luma has been measured, so only the chroma is predicted.
    plan_.predictor.predict(motion, x_, y_, prediction.chroma_only());
    for (int index = kLumaBlocks; index < plan_.syntax.block_count; ++index) {
        const BlockSamples a = source_.block(index, false), b = prediction.block(index, false);
        alignas(16) int16_t residual[64];
        const BlockStatistics statistics =
            compute_difference_sum_variance_8x8_u8(a.data, a.stride, b.data, b.stride, residual);
        if (!mpeg2::is_negligible(statistics, plan_.quantiser_scale)) return false;
    }
    return true;
}

MacroblockMode ModeDecision::choose_intra() const {
    if (!plan_.syntax.has_field_modes()) return {};
    const FrameFieldActivity activity = compute_frame_field_activity_16x16_u8(source_.planes[0], source_.luma_stride);
    return {{}, activity.field < activity.frame};
}

MacroblockMode ModeDecision::choose(const SearchHints& hints, bool follows_intra) {
    const bool is_b = plan_.syntax.type == PictureCodingType::kB;
    const bool can_split = !plan_.syntax.coding.frame_pred_frame_dct;
    Candidate intra = intra_candidate(false, follows_intra);
    std::optional<Candidate> predicted;
    const auto offer = [&predicted](const Candidate& candidate) {
        const bool better = !predicted || candidate.cost < predicted->cost;
        if (better) predicted = candidate;
        return better;
    };
    const auto beats_intra = [&](const Candidate& candidate) {
        return candidate.cost + offsets_of(candidate.blocks, plan_.quantiser_scale) * weight_of(candidate.mode.motion) <
               intra.cost;
    };

    // The nearer reference comes first: it is the likelier one to end the search.
    const int nearer = is_b && plan_.field_periods[0] > -plan_.field_periods[1];
    std::array<Motion, 2> whole, split;
    for (int turn = 0; turn <= is_b; ++turn) {
        const int s = nearer ^ turn;
        const Candidate one_vector = search_whole(s, hints);
        whole[s] = one_vector.mode.motion;
        if (offer(one_vector) && one_vector.cost < intra.cost && is_negligible(one_vector.blocks))
            return one_vector.mode;
        if (turn == 0 && plan_.syntax.has_field_modes()) {
            const Candidate field = intra_candidate(true, follows_intra);
            if (field.cost < intra.cost) intra = field;
        }
        if (can_split && (is_b || whole[s].vectors[0][s] != MotionVector{})) {
            const Candidate two_vectors = search_split(s, hints);
            split[s] = two_vectors.mode.motion;
            offer(two_vectors);
        }
    }
    if (is_b) offer(evaluate(combined(whole[0], whole[1])));
    if (is_b && can_split) offer(evaluate(combined(split[0], split[1])));
    return predicted && beats_intra(*predicted) ? predicted->mode : intra.mode;
}

ModeDecision::Candidate ModeDecision::intra_candidate(bool field_dct, bool follows_intra) const {
    LumaStatistics blocks;
    for (int index = 0; index < kLumaBlocks; ++index) {
        const BlockSamples block = source_.block(index, field_dct);
        blocks[index] = compute_sum_variance_8x8_u8(block.data, block.stride);
    }
    const int penalty = x_ == 0 ? 1 : follows_intra ? 0 : kDcRestartPenalty;
    return {{{}, field_dct}, blocks, (variance_of(blocks) + penalty) * kPlainWeight};
}

/// Also chooses between frame and field DCT.
ModeDecision::Candidate ModeDecision::evaluate(const Motion& motion) {
    const Samples prediction = buffer_.samples(plan_.sequence.format());
    plan_.predictor.predict(motion, x_, y_, prediction.luma_only());

    bool field_dct = false;
    if (plan_.syntax.has_field_modes()) {
        alignas(16) int16_t residual[256];
        diff_block_16x16_u8(source_.planes[0], source_.luma_stride, prediction.planes[0], prediction.luma_stride,
                            residual, 16);
        const FrameFieldActivity activity = compute_frame_field_activity_16x16_s16(residual, 16);
        field_dct = activity.field < activity.frame;
    }
    LumaStatistics blocks;
    for (int left = 0; left < kLumaBlocks; left += 2) {
        const BlockSamples a = source_.block(left, field_dct), b = prediction.block(left, field_dct);
        compute_residual_variance_halfpel_16x8_u8(a.data, a.stride, b.data, b.stride, 0, &blocks[left]);
    }
    return {{motion, field_dct}, blocks, variance_of(blocks) * weight_of(motion)};
}

ModeDecision::Candidate ModeDecision::search_whole(int s, const SearchHints& hints) {
    Motion motion{.directions = direction_flag(s), .type = MotionType::kWhole};
    const Estimate estimate = search_part(s, 0, hints, motion);
    if (plan_.syntax.has_field_modes()) return evaluate(motion);
    return {{motion, false}, estimate.blocks, estimate.variance * kPlainWeight};
}

ModeDecision::Candidate ModeDecision::search_split(int s, const SearchHints& hints) {
    Motion motion{.directions = direction_flag(s), .type = MotionType::kSplit};
    for (int r = 0; r < 2; ++r) search_part(s, r, hints, motion);
    return evaluate(motion);
}

/// Finds vector `r` of `motion`, in the better of the fields that it may refer to.
ModeDecision::Estimate ModeDecision::search_part(int s, int r, const SearchHints& hints, Motion& motion) const {
    int parity = plan_.parity() ^ plan_.refers_to_first_field_only;
    Estimate best = search_reference(s, r, parity, motion.type, hints);
    const bool from_frame = plan_.syntax.is_frame() && motion.type == MotionType::kWhole;
    if (!from_frame && !plan_.refers_to_first_field_only) {
        const Estimate other = search_reference(s, r, 1 - parity, motion.type, hints);
        if (other.variance < best.variance) best = other, parity = 1 - parity;
    }
    motion.vectors[r][s] = best.vector;
    motion.field_select[r][s] = static_cast<uint8_t>(parity);
    return best;
}

ModeDecision::Estimate ModeDecision::search_reference(int s, int r, int parity, MotionType type,
                                                      const SearchHints& hints) const {
    const bool split = type == MotionType::kSplit, is_frame = plan_.syntax.is_frame();
    const int field_shift = split && is_frame;
    const int height = split ? 8 : 16;
    const int top = is_frame ? y_ >> field_shift : y_ + 8 * r;
    const Samples source = field_shift ? source_.field(r) : source_.at(0, 8 * r);
    const Samples& reference = is_frame && !split ? plan_.predictor.frame(s) : plan_.predictor.field(s, parity);

    const auto [low_x, high_x] = vector_bounds(x_, 16, 16 * plan_.mb_width(), plan_.ranges[s][0]);
    const auto [low_y, high_y] =
        vector_bounds(top, height, 16 * plan_.mb_rows() >> field_shift, plan_.ranges[s][1] >> field_shift);
    const SearchBlock block{source.planes[0],
                            source.luma_stride,
                            reference.at(x_, top).planes[0],
                            reference.luma_stride,
                            height,
                            {{low_x, low_y}, {high_x, high_y}}};

    const auto extrapolated = [&](int speed) {
        return speed * plan_.field_periods[s] / MacroblockInfo::kVelocityFields;
    };
    MotionVector candidates[] = {hints.predictors[r][s],
                                 {extrapolated(hints.velocity[r].x), extrapolated(hints.velocity[r].y)},
                                 hints.above[r][s]};
    for (MotionVector& candidate : candidates) candidate.y >>= field_shift;

    const MotionVector vector = run_search(block, candidates);
    LumaStatistics blocks{};
    const auto& measure =
        split ? compute_residual_variance_halfpel_16x8_u8 : compute_residual_variance_halfpel_16x16_u8;
    measure(block.source, block.source_step, block.reference_at(vector), block.reference_step,
            halfpel_cost_mode(vector.x, vector.y), blocks.data());
    return {vector, blocks, variance_of(blocks)};
}

MotionVector ModeDecision::run_search(const SearchBlock& block, std::span<const MotionVector> candidates) const {
    using Params = MPEG2EncoderParams;
    constexpr int kFullSampleOffset = Params::kExhaustiveFullSampleSearch - Params::kExhaustiveSearch;
    const int wanted = plan_.sequence.params().motionSearchMode;
    const int mode = wanted >= kFullSampleOffset ? wanted - kFullSampleOffset : wanted;
    if (mode == Params::kExhaustiveSearch) return search_exhaustively(block, mode == wanted);
    const bool on_wide_diagonal = ((x_ / 16 - y_ / 16) & 7) == 1;
    return search_by_pattern(block, candidates,
                             mode == Params::kWideSearch || (mode == Params::kMixedSearch && on_wide_diagonal));
}

}  // namespace kvx::mpeg2
