#include "media/h264enc/picture_coding/scene_analysis.h"

#include <algorithm>
#include <utility>

#include "media/h264enc/decision/thresholds.h"
#include "media/h264enc/search/integer_search.h"
#include "primitives/memory/cache_lines.h"
#include "primitives/video/h264enc/encoder_kernels.h"
#include "primitives/video/metrics/block_activity.h"

namespace kvx::h264::enc {
namespace {

MotionVector predict_vector(const MotionVector* a, const MotionVector* b, const MotionVector* c) {
    if ((a != nullptr) + (b != nullptr) + (c != nullptr) == 1) return a ? *a : b ? *b : *c;
    const auto or_zero = [](const MotionVector* vector) { return vector ? *vector : MotionVector{}; };
    return median(or_zero(a), or_zero(b), or_zero(c));
}

int mean_abs_deviation(dsp::Block<const uint8_t> block) {
    return compute_mean_abs_deviation_16x16_u8(block.data, block.stride);
}

int mean_abs_deviation(dsp::Block<const uint16_t> block) {
    return compute_mean_abs_deviation_16x16_u16(block.data, block.stride);
}

/// The same vector in quarter samples of the half-size picture, for one of the picture's that is a multiple of 8, as
/// the analysis leaves them.
MotionVector halved(MotionVector vector) {
    return {vector.x / 2, vector.y / 2};
}

/// Where an area lies, and which of its neighbours, left, above, above right and above left, were analysed before it
/// in its slice: those whose first macroblock lies in the slice before its own.
struct Area {
    Area(const PictureFormat& format, const AreaGrid& areas, SliceRange slice, int column, int row)
        : column(column),
          row(row),
          index(row * areas.columns + column),
          mb_columns(std::min(2, format.mb_cols - 2 * column)),
          mb_rows(std::min(2, format.mb_rows - 2 * row)) {
        const int mb_cols = format.mb_cols;
        const int first_mb = 2 * row * mb_cols + 2 * column;
        const auto at = [&](bool in_picture, int areas_back, int macroblocks_back) {
            return in_picture && first_mb - macroblocks_back >= slice.first ? index - areas_back : -1;
        };
        const bool left = column > 0, right = column < areas.columns - 1;
        neighbours = {at(left, 1, 2), at(row > 0, areas.columns, 2 * mb_cols),
                      at(row > 0 && right, areas.columns - 1, 2 * mb_cols - 2),
                      at(row > 0 && left, areas.columns + 1, 2 * mb_cols + 2)};
    }

    int macroblocks() const { return mb_columns * mb_rows; }

    int column;
    int row;
    int index;
    int mb_columns;  ///< Of the picture: 1 in the last column or row of areas, where the picture has an odd number.
    int mb_rows;
    std::array<int, 4> neighbours;  ///< Area indices, or -1.
};

/// Makes the half-size luma of an area, repeating the last column and row of the picture into those of the area that
/// lie beyond it.
template <typename Sample>
void halve_area(SourcePicture& picture, const Area& area) {
    const auto halve = dsp::encoder_kernels<Sample>().halve_16x16;
    const dsp::Block<const Sample> luma = std::as_const(picture.image).luma<Sample>();
    const dsp::Block<Sample> half = picture.half_size.luma<Sample>().at(16 * area.column, 16 * area.row);
    for (int y = 0; y < area.mb_rows; ++y)
        for (int x = 0; x < area.mb_columns; ++x)
            halve(luma.at(16 * (2 * area.column + x), 16 * (2 * area.row + y)), half.at(8 * x, 8 * y));
    if (area.mb_columns == 1)
        for (int y = 0; y < 8 * area.mb_rows; ++y) std::fill_n(half.row(y) + 8, 8, half(7, y));
    if (area.mb_rows == 1)
        for (int y = 8; y < 16; ++y) std::copy_n(half.row(7), 16, half.row(y));
}

/// The whole-sample vectors of an area's block in the half-size picture that keep it within that picture and, doubled,
/// within the sequence's longest vector.
SearchWindow area_limits(const Sequence& sequence, const AreaGrid& areas, const Area& area) {
    const Point position = {16 * area.column, 16 * area.row};
    const Point last = {16 * areas.columns - 16, 16 * areas.rows - 16};
    const Point longest = {sequence.longest_vector.x / 2, sequence.longest_vector.y / 2};
    return SearchWindow{Point{} - position, last - position} & SearchWindow::around({}, longest);
}

}  // namespace

SceneMeasures& SceneMeasures::operator+=(const SceneMeasures& other) {
    macroblocks += other.macroblocks;
    intra_macroblocks += other.intra_macroblocks;
    inter_cost += other.inter_cost;
    intra_cost += other.intra_cost;
    return *this;
}

PictureType SceneMeasures::picture_type(PictureType planned) const {
    const auto percent_of_macroblocks = [&](int percent) { return std::max(macroblocks * percent / 100, 1); };
    if (intra_macroblocks >= percent_of_macroblocks(75)) return PictureType::kI;
    const bool predicts_well = inter_cost <= intra_cost * 55 / 100 && intra_macroblocks < percent_of_macroblocks(33);
    return planned == PictureType::kB && predicts_well ? PictureType::kB : PictureType::kP;
}

PictureType SceneCuts::picture_type(const SceneMeasures& measures, PictureType planned) {
    const PictureType type = measures.picture_type(planned);
    const int64_t cost = measures.inter_cost * 256 / std::max(measures.macroblocks, 1);
    const int64_t least = std::min(latest_costs_[0], latest_costs_[1]);
    latest_costs_ = {cost, latest_costs_[0]};
    const int64_t ratio = measures.inter_cost * 256 / std::max<int64_t>(measures.intra_cost, 1);
    const std::array<int64_t, 2> ratios = std::exchange(latest_ratios_, {ratio, latest_ratios_[0]});
    // Between scenes of noise, the noise that no picture predicts hides how badly the cut predicts: its inter cost
    // stands out less against theirs, and more against its own intra cost.
    const bool stands_out = (least >= 0 && cost > kCutCostRatio * least) ||
                            (std::ranges::min(ratios) >= 0 && cost > kNoisyCutCostRatio * least &&
                             ratio > kNoisyCutRatioGrowth * std::ranges::max(ratios));
    const bool predicts_worse = 4 * measures.inter_cost >= kCutInterQuarters * measures.intra_cost;
    const bool mostly_intra = 2 * measures.intra_macroblocks > measures.macroblocks;
    if (mostly_intra && stands_out && predicts_worse) return PictureType::kI;
    return type == PictureType::kI ? PictureType::kP : type;
}

/// An area of the half-size picture stands for four macroblocks that share one vector, and a sample for four: its sums
/// are about those of one macroblock, and a bit weighs a quarter of what it weighs there.
template <typename Sample>
SceneMeasures analyse_slice(const Sequence& sequence, SourcePicture& picture, const SourcePicture& earlier,
                            SliceRange slice, int qp) {
    constexpr int kIntraBits = 3;
    const PictureFormat& format = sequence.format;
    const AreaGrid& areas = picture.areas;
    const int cost_qp = std::min(qp + qp_bit_depth_offset(format.bit_depth_luma), kMaxQp);
    const int lambda = std::max((kMotionLambda[cost_qp] + 2) / 4, 1);
    const Point range = sequence.tools.search.range;
    const SearchSettings settings = {.method = IntegerMethod::kDiamondDescent,
                                     .range = {std::max(range.x / 2, 1), std::max(range.y / 2, 1)},
                                     .good_enough = kGoodCoarseCost[cost_qp]};
    const BlockMetrics<Sample>& metrics = block_metric_table<Sample>().of(16, 16);
    const dsp::Block<const Sample> half = std::as_const(picture.half_size).luma<Sample>();
    const dsp::Block<const Sample> earlier_half = earlier.half_size.luma<Sample>();
    MotionVector* const vectors = picture.coarse_vectors.data();

    SceneMeasures measures;
    for (int address = slice.first; address < slice.end; ++address) {
        const int mb_column = address % format.mb_cols, mb_row = address / format.mb_cols;
        if (mb_column % 2 != 0 || mb_row % 2 != 0) continue;
        const Area area(format, areas, slice, mb_column / 2, mb_row / 2);
        // The source comes from the caches of the core that read it. The lines of the areas to the right are asked for
        // now, as the search of this one takes longer than they take to come, and their halving would wait for them.
        const dsp::Block<const Sample> luma = std::as_const(picture.image).luma<Sample>();
        prefetch_next_lines<32>(reinterpret_cast<const uint8_t*>(&luma(32 * area.column, 32 * area.row)),
                                luma.stride * static_cast<ptrdiff_t>(sizeof(Sample)));
        halve_area<Sample>(picture, area);

        const auto neighbour = [&](int which) {
            return area.neighbours[which] < 0 ? nullptr : &vectors[area.neighbours[which]];
        };
        const MotionVector predicted = halved(predict_vector(neighbour(0), neighbour(1), neighbour(2)));
        const SearchBlock<Sample> block = {half.at(16 * area.column, 16 * area.row),
                                           earlier_half.at(16 * area.column, 16 * area.row),
                                           metrics,
                                           16 * 16,
                                           VectorCost(predicted, lambda),
                                           area_limits(sequence, areas, area)};
        IntegerSearch<Sample> search(block);
        search.offer(halved(earlier.coarse_vectors[area.index]));
        for (int which = 0; which < 4; ++which)
            if (const MotionVector* vector = neighbour(which)) search.offer(halved(*vector));
        search.choose_start();
        const Match match = search.run(settings);

        const int intra_cost = mean_abs_deviation(block.source) + lambda * kIntraBits;
        const bool intra = intra_cost < match.cost;
        vectors[area.index] = intra ? MotionVector{} : match.vector * 8;
        measures.macroblocks += area.macroblocks();
        measures.intra_macroblocks += intra ? area.macroblocks() : 0;
        measures.inter_cost += match.cost;
        measures.intra_cost += intra_cost;
    }
    return measures;
}

template <typename Sample>
void halve_picture(const Sequence& sequence, SourcePicture& picture) {
    const SliceRange whole = {0, sequence.format.mb_count()};
    for (int row = 0; row < picture.areas.rows; ++row)
        for (int column = 0; column < picture.areas.columns; ++column)
            halve_area<Sample>(picture, Area(sequence.format, picture.areas, whole, column, row));
    std::ranges::fill(picture.coarse_vectors, MotionVector{});
}

template SceneMeasures analyse_slice<uint8_t>(const Sequence&, SourcePicture&, const SourcePicture&, SliceRange, int);
template SceneMeasures analyse_slice<uint16_t>(const Sequence&, SourcePicture&, const SourcePicture&, SliceRange, int);
template void halve_picture<uint8_t>(const Sequence&, SourcePicture&);
template void halve_picture<uint16_t>(const Sequence&, SourcePicture&);

}  // namespace kvx::h264::enc
