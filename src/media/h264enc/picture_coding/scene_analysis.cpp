#include "media/h264enc/picture_coding/scene_analysis.h"

#include "media/h264enc/decision/thresholds.h"
#include "media/h264enc/macroblock_coding/macroblock_context.h"
#include "media/h264enc/search/integer_search.h"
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

template <typename Sample>
SceneMeasures analyse_slice(const Sequence& sequence, SourcePicture& picture, const SourcePicture& earlier,
                            SliceRange slice, int qp) {
    constexpr int kIntraBits = 3;
    const PictureFormat& format = sequence.format;
    const int cost_qp = std::min(qp + qp_bit_depth_offset(format.bit_depth_luma), kMaxQp);
    const int lambda = kMotionLambda[cost_qp];
    const SearchSettings settings = {.method = IntegerMethod::kDiamondDescent,
                                     .range = sequence.tools.search.range,
                                     .good_enough = kGoodCoarseCost[cost_qp]};
    const BlockMetrics<Sample>& metrics = block_metric_table<Sample>().of(16, 16);
    MotionVector* const vectors = picture.coarse_vectors.data();

    SceneMeasures measures = {.macroblocks = slice.end - slice.first};
    for (int address = slice.first; address < slice.end; ++address) {
        const int column = address % format.mb_cols, row = address / format.mb_cols;
        const auto at = [&](const Image& image) { return image.luma<Sample>().at(16 * column, 16 * row); };
        const auto neighbours = neighbours_in_slice(vectors, address, column, format.mb_cols, slice.first);
        const SearchBlock<Sample> block = {
            at(picture.image),
            at(earlier.image),
            metrics,
            16 * 16,
            VectorCost(predict_vector(neighbours[0], neighbours[1], neighbours[2]), lambda),
            sequence.search_limits(column, row, 0)};
        IntegerSearch<Sample> search(block);
        search.offer(earlier.coarse_vectors[address]);
        for (const MotionVector* neighbour : neighbours)
            if (neighbour) search.offer(*neighbour);
        search.choose_start();
        const Match match = search.run(settings);

        const int intra_cost = mean_abs_deviation(block.source) + lambda * kIntraBits;
        const bool intra = intra_cost < match.cost;
        vectors[address] = intra ? MotionVector{} : match.vector * 4;
        measures.intra_macroblocks += intra;
        measures.inter_cost += match.cost;
        measures.intra_cost += intra_cost;
    }
    return measures;
}

template SceneMeasures analyse_slice<uint8_t>(const Sequence&, SourcePicture&, const SourcePicture&, SliceRange, int);
template SceneMeasures analyse_slice<uint16_t>(const Sequence&, SourcePicture&, const SourcePicture&, SliceRange, int);

}  // namespace kvx::h264::enc
