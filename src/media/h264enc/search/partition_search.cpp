#include "media/h264enc/search/partition_search.h"

#include "media/h264enc/search/points_in_fours.h"
#include "primitives/memory/cache_lines.h"

namespace kvx::h264::enc {
namespace {

constexpr auto kHalfSampleRing = motion::scaled(motion::kRasterSquare, 2);

/// The refinement stays this close to the whole-sample vector.
constexpr int kReach = 3;

constexpr auto kWholeReach = [] {
    constexpr int kSide = 2 * kReach + 1;
    std::array<Point, kSide * kSide> points;
    for (int i = 0; i < kSide * kSide; ++i) points[i] = {i % kSide - kReach, i / kSide - kReach};
    return points;
}();

Match in_quarter_samples(Match whole) {
    return {whole.vector * Point{4, 4}, whole.cost};
}

}  // namespace

template <typename Sample>
PartitionSearch<Sample>::PartitionSearch(const MacroblockContext<Sample>& context,
                                         const InterPredictor<Sample>& predictor, const Partition& part, int list,
                                         int reference, MotionVector predicted)
    : context_(context),
      predictor_(predictor),
      part_(part),
      reference_(reference),
      reference_cost_(context.lambda * reference_bits(reference, context.job.lists.size(list))),
      picture_(context.job.lists.picture(list, reference)),
      block_{context.source_luma.at(4 * part.x, 4 * part.y),
             context.luma_of(picture_.image).at(4 * part.x, 4 * part.y),
             context.metrics.of(4 * part.width, 4 * part.height),
             16 * part.width * part.height,
             VectorCost(predicted, context.lambda),
             context.search_limits},
      integer_search_(block_) {
    offer(predicted);
}

template <typename Sample>
MotionVector PartitionSearch<Sample>::choose_start() {
    best_ = in_quarter_samples(integer_search_.choose_start());
    return best_vector();
}

/// The half-sample blocks that the refinement reads: b from a sample to the left, h from a row above, and j from both.
/// Rows lie whole cache lines apart, so a block that spans two lines in one row does so in every row. Later rounds
/// alone read j, which the caches held while the planes were written through them; from memory, it is worth asking
/// for.
template <typename Sample>
void PartitionSearch<Sample>::prefetch_refinement() const {
    const Point whole = {best_.vector.x >> 2, best_.vector.y >> 2};
    const ptrdiff_t distance = picture_.image.plane_distance();
    const int width = 4 * part_.width, height = 4 * part_.height;
    const auto prefetch_rows = [&](const Sample* first, int columns, int rows) {
        const Sample* const last = first + columns - 1;
        const bool spans =
            reinterpret_cast<uintptr_t>(first) / kCacheLine != reinterpret_cast<uintptr_t>(last) / kCacheLine;
        for (int y = 0; y < rows; ++y, first += block_.reference.stride) {
            __builtin_prefetch(first);
            if (spans) __builtin_prefetch(first + columns - 1);
        }
    };
    const Sample* const at = &block_.reference(whole.x, whole.y);
    prefetch_rows(at + kHalfRight * distance - 1, width + 1, height);
    prefetch_rows(at + kHalfDown * distance - block_.reference.stride, width, height + 1);
    prefetch_rows(at + kHalfRightAndDown * distance - block_.reference.stride - 1, width + 1, height + 1);
}

template <typename Sample>
MotionVector PartitionSearch<Sample>::search_whole_samples() {
    // Partitions start from the macroblock's vector, so a descent will do unless the search is to be exhaustive.
    SearchSettings settings = context_.tools.search;
    if (part_.width * part_.height < 16 && settings.method != IntegerMethod::kFull)
        settings.method = IntegerMethod::kSquareDescent;
    best_ = in_quarter_samples(integer_search_.run(settings));
    return best_vector();
}

template <typename Sample>
ListMatch PartitionSearch<Sample>::refine() {
    const CodingTools& tools = context_.tools;
    if (!tools.sad_search) best_.cost = cost_at(best_.vector, true);
    run_refinement(!tools.sad_search);
    if (tools.sad_search && !tools.sad_estimates) best_.cost = cost_at(best_.vector, true);
    if (tools.chroma_estimates) best_.cost += chroma_distortion();
    return {reference_, best_vector(), best_.cost + reference_cost_};
}

/// The patterns around the whole-sample vector lie in the window, which reaches as far as the widest of them; the
/// window holds a round of a descent if it holds the corners of the rectangle that the round spans.
template <typename Sample>
void PartitionSearch<Sample>::run_refinement(bool hadamard) {
    const SearchWindow window = SearchWindow::around(best_.vector, {kReach, kReach});
    const auto try_all = [&](Pattern pattern) { return try_pattern<true>(pattern, window, hadamard); };
    const auto round_of = [&](const DescentPattern& descent) {
        return [&, reach = descent.reach()](Pattern points) {
            return window.contains(best_.vector - reach) && window.contains(best_.vector + reach)
                       ? try_pattern<true>(points, window, hadamard)
                       : try_pattern<false>(points, window, hadamard);
        };
    };
    const Refinement method = context_.tools.refinement;
    if (method == Refinement::kFull) try_all(kWholeReach);
    if (method == Refinement::kHalfSampleRing || method == Refinement::kRingThenSquareDescent) try_all(kHalfSampleRing);
    if (method == Refinement::kSquareDescent && !hadamard && part_.width == 4)
        descend_from(kSquareDescent, try_quarter_ring(), round_of(kSquareDescent));
    else if (method == Refinement::kSquareDescent || method == Refinement::kRingThenSquareDescent)
        descend(kSquareDescent, round_of(kSquareDescent));
    if (method == Refinement::kDiamondDescent) descend(kDiamondDescent, round_of(kDiamondDescent));
}

// The ring's points are those of the square descent's first round, in its order, so that equal costs fall alike.
static_assert([] {
    for (size_t i = 0; i < std::size(kSquare); ++i)
        if (kSquare[i] != Point{dsp::kQuarterRingPositions[i].x, dsp::kQuarterRingPositions[i].y}) return false;
    return std::size(kSquare) == dsp::kQuarterRingPositions.size();
}());

template <typename Sample>
Point PartitionSearch<Sample>::try_quarter_ring() {
    const auto& [source, reference, metrics, area, vector_cost, limits] = block_;
    const Point centre = best_.vector;
    const std::array<ptrdiff_t, 5> offsets = predictor_.offsets().ring(centre);
    dsp::QuarterRing<Sample> ring;
    for (size_t k = 0; k < ring.size(); ++k) ring[k] = reference.data + offsets[k];
    std::array<int, 8> sads;
    context_.encoder_kernels.quarter_ring_sads_16(source.data, source.stride, ring, reference.stride, 4 * part_.height,
                                                  sads.data());
    CheapestPoint cheapest;
    for (int i = 0; i < std::ssize(sads); ++i) cheapest.consider(sads[i] + vector_cost(centre + kSquare[i]), i);
    if (cheapest.cost() >= best_.cost) return {};
    best_ = {centre + kSquare[cheapest.index()], cheapest.cost()};
    return kSquare[cheapest.index()];
}

template <typename Sample>
int PartitionSearch<Sample>::cost_at(Point vector, bool hadamard) const {
    const auto& [source, reference, metrics, area, vector_cost, limits] = block_;
    const auto [first, second] = predictor_.offsets()(vector);
    const Sample* const a = reference.data + first;
    const Sample* const b = reference.data + second;
    if (!hadamard)
        return metrics.sad_of_average(source.data, source.stride, a, b, reference.stride) + vector_cost(vector);

    ScratchMacroblock<Sample> scratch;
    const dsp::Block<Sample> prediction = scratch.luma();
    context_.kernels.inter.average[dsp::width_index(4 * part_.width)](prediction, {a, reference.stride},
                                                                      {b, reference.stride}, 4 * part_.height);
    return metrics.satd(source.data, source.stride, prediction.data, prediction.stride) + vector_cost(vector);
}

template <typename Sample>
template <bool kAllInWindow>
Point PartitionSearch<Sample>::try_pattern(Pattern pattern, const SearchWindow& window, bool hadamard) {
    const auto& [source, reference, metrics, area, vector_cost, limits] = block_;
    const Point centre = best_.vector;
    CheapestPoint cheapest;
    if (hadamard) {
        for (int index = 0; index < std::ssize(pattern); ++index) {
            const Point vector = centre + pattern[index];
            if (!kAllInWindow && !window.contains(vector)) continue;
            cheapest.consider(cost_at(vector, true), index);
        }
    } else {
        // Absolute differences are measured four vectors at a time, as in the whole-sample search. Through references
        // of their own: clang captures structured bindings only from version 16.
        const auto take = [&, &reference = reference, &vector_cost = vector_cost](
                              Point offset, PointBlocks<Sample, 2>& blocks, int& cost) {
            const Point vector = centre + offset;
            if (!kAllInWindow && !window.contains(vector)) return false;
            const auto [first, second] = predictor_.offsets()(vector);
            blocks = {reference.data + first, reference.data + second};
            cost = vector_cost(vector);
            return true;
        };
        const auto four = [&, &source = source, &reference = reference, &metrics = metrics](const auto& blocks,
                                                                                            int* sads) {
            metrics.sad_of_average_x4(source.data, source.stride, blocks[0], blocks[1], reference.stride, sads);
        };
        const auto three = [&, &source = source, &reference = reference, &metrics = metrics](const auto& blocks,
                                                                                             int* sads) {
            metrics.sad_of_average_x3(source.data, source.stride, blocks[0], blocks[1], reference.stride, sads);
        };
        const auto one = [&, &source = source, &reference = reference, &metrics = metrics](const auto& blocks) {
            return metrics.sad_of_average(source.data, source.stride, blocks[0], blocks[1], reference.stride);
        };
        // As in the whole-sample search, the rounds after a move are measured as patterns of a known size.
        cheapest = kAllInWindow ? cheapest_in_fours_of_sizes<Sample, 2, 3, 5>(pattern, take, four, three, one)
                                : cheapest_in_fours<Sample, 2>(pattern, take, four, three, one);
    }

    if (cheapest.empty() || cheapest.cost() >= best_.cost) return {};
    best_ = {centre + pattern[cheapest.index()], cheapest.cost()};
    return pattern[cheapest.index()];
}

template <typename Sample>
int PartitionSearch<Sample>::chroma_distortion() const {
    ScratchMacroblock<Sample> scratch;
    predictor_.chroma(scratch.chroma(), part_, picture_, best_vector());
    return context_.chroma_distortion(scratch.chroma(), part_);
}

template class PartitionSearch<uint8_t>;
template class PartitionSearch<uint16_t>;

}  // namespace kvx::h264::enc
