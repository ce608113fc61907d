#include "media/vc1/encoder/estimation/motion_estimator.h"

#include <cstdlib>

#include "primitives/video/metrics/block_metrics.h"
#include "primitives/video/metrics/sad_row.h"
#include "primitives/video/prediction/bounded_interpolation.h"

namespace kvx::vc1 {
namespace {

struct Offset {
    int8_t x, y;
};

constexpr Offset kCross[] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
constexpr Offset kDiamond[] = {{-2, 0}, {-1, 1}, {0, 2}, {1, 1}, {2, 0}, {1, -1}, {0, -2}, {-1, -1}};
constexpr Offset kWideDiamond[] = {{-3, 0}, {-2, 2}, {0, 3}, {2, 2}, {3, 0}, {2, -2}, {0, -3}, {-2, -2}};
/// Ring r of the hexadecagon patterns is r times these.
constexpr Offset kRing[] = {{0, 4},  {2, 3},   {4, 2},   {4, 1},   {4, 0},  {4, -1}, {4, -2}, {2, -3},
                            {0, -4}, {-2, -3}, {-4, -2}, {-4, -1}, {-4, 0}, {-4, 1}, {-4, 2}, {-2, 3}};

/// Pattern kinds: 0 the cross, 1 the diamond, 2 the wide diamond, 3 and 4 two and four rings.
std::vector<Offset> pattern(int kind) {
    switch (kind) {
        case 0: return {std::begin(kCross), std::end(kCross)};
        case 1: return {std::begin(kDiamond), std::end(kDiamond)};
        case 2: return {std::begin(kWideDiamond), std::end(kWideDiamond)};
        default: {
            std::vector<Offset> offsets;
            for (int ring = 1; ring <= (kind == 3 ? 2 : 4); ++ring)
                for (const Offset offset : kRing)
                    offsets.push_back({static_cast<int8_t>(ring * offset.x), static_cast<int8_t>(ring * offset.y)});
            return offsets;
        }
    }
}

const std::vector<Offset>& pattern_of(int kind) {
    static const std::array<std::vector<Offset>, 5> kPatterns = {pattern(0), pattern(1), pattern(2), pattern(3),
                                                                 pattern(4)};
    return kPatterns[kind];
}

/// In quarter samples; a vector whose components are multiples of 4 reads the reference in place.
bool is_whole(Vector vector) {
    return ((vector.x | vector.y) & 3) == 0;
}

Vector whole(Vector vector) {
    return {vector.x & ~3, vector.y & ~3};
}

int distance(Vector a, Vector b) {
    return std::abs(a.x - b.x) + std::abs(a.y - b.y);
}

}  // namespace

DownsampledPicture::DownsampledPicture(Plane<const uint8_t> luma, int width, int height) {
    // Sums of 2^i x 2^i samples, each level from the one before, rounded once: the area average of level 0.
    std::vector<int> sums, next;
    int sums_width = width, sums_height = height;
    for (int index = 1; index < kLevels; ++index) {
        Level& level = levels_[index];
        const int factor = 1 << index, area = factor * factor;
        level.width = (width + factor - 1) / factor;
        level.height = (height + factor - 1) / factor;
        next.assign(static_cast<size_t>(level.width) * level.height, 0);
        const auto sample = [&](int x, int y) {
            x = std::min(x, sums_width - 1);
            y = std::min(y, sums_height - 1);
            return index == 1 ? luma.at(x, y) : sums[y * sums_width + x];
        };
        const auto reduce_row = [&](const auto* upper, const auto* lower, int* out, int count) {
            for (int x = 0; x < count; ++x) out[x] = upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1];
        };
        for (int y = 0; y < level.height; ++y) {
            // Inside, both rows and both columns of each square are there; the edges repeat the last ones.
            int x = 0;
            if (2 * y + 1 < sums_height) {
                x = std::min(level.width, sums_width / 2);
                int* const out = &next[y * level.width];
                if (index == 1)
                    reduce_row(luma.row(2 * y), luma.row(2 * y + 1), out, x);
                else
                    reduce_row(&sums[2 * y * sums_width], &sums[(2 * y + 1) * sums_width], out, x);
            }
            for (; x < level.width; ++x)
                next[y * level.width + x] = sample(2 * x, 2 * y) + sample(2 * x + 1, 2 * y) + sample(2 * x, 2 * y + 1) +
                                            sample(2 * x + 1, 2 * y + 1);
        }
        sums.swap(next);
        sums_width = level.width;
        sums_height = level.height;

        level.stride = level.width + 2 * kBorder;
        level.samples.resize(level.stride * (level.height + 2 * kBorder));
        uint8_t* const origin = level.samples.data() + kBorder * level.stride + kBorder;
        for (int y = 0; y < level.height; ++y) {
            for (int x = 0; x < level.width; ++x)
                origin[y * level.stride + x] = static_cast<uint8_t>((sums[y * level.width + x] + area / 2) / area);
            std::fill_n(origin + y * level.stride - kBorder, kBorder, origin[y * level.stride]);
            std::fill_n(origin + y * level.stride + level.width, kBorder, origin[y * level.stride + level.width - 1]);
        }
        for (int y = 1; y <= kBorder; ++y) {
            std::copy_n(origin - kBorder, level.stride, origin - kBorder - y * level.stride);
            std::copy_n(origin - kBorder + (level.height - 1) * level.stride, level.stride,
                        origin - kBorder + (level.height - 1 + y) * level.stride);
        }
    }
}

int EstimatedMacroblock::directions() const {
    switch (mode) {
        case EstimatedMode::kForward:
        case EstimatedMode::kPredictedForward: return kFromForward;
        case EstimatedMode::kBackward:
        case EstimatedMode::kPredictedBackward: return kFromBackward;
        case EstimatedMode::kIntra: return 0;
        default: return kInterpolated;
    }
}

MotionEstimator::MotionEstimator(const Sequence& sequence, const PictureHeader& header,
                                 const EstimatorSettings& settings, const EstimatorPictures& pictures,
                                 MotionCompensation& motion)
    : sequence_(sequence),
      header_(header),
      settings_(settings),
      pictures_(pictures),
      motion_(motion),
      grid_(sequence.mb_width(), sequence.mb_height(header.is_field())),
      vectors_(sequence, header, grid_),
      pricer_(sequence, header,
              header.double_quantiser() * header.double_quantiser() * (header.uniform ? 10 : 35) / 100.0,
              settings.chroma_cost, settings.trellis, settings.trellis_chroma),
      models_(settings.models ? *settings.models
                              : preset_models(settings.fast_feedback ? PresetFamily::kFast : PresetFamily::kFull)),
      model_row_(regression_row(header.double_quantiser(), header.uniform)),
      lambda_(pricer_.lambda()),
      decisions_(grid_.width * grid_.height) {
    const int qp = header.double_quantiser();
    static constexpr int kThresholds[8] = {0, 2, 0, 4, 0, 0, 0, 1};  // Divisors of the predictor metrics.
    threshold_ = settings.predictor_metric == 0 ? qp * 150 / 4 : qp / kThresholds[settings.predictor_metric & 7];
    const int width = 16 * grid_.width, height = 16 * grid_.height;
    // Whole macroblocks, so that the last row and column may use every vector that the first ones may.
    area_ = header.is_field()                ? std::array{-15, -15, width + 14, height + 14}
            : header.type == PictureType::kB ? std::array{-7, -7, width, height}
            : settings.four_vectors          ? std::array{-7, -7, width + 7, height + 7}
                                             : std::array{-15, -15, width + 15, height + 15};
    // A field keeps half its range clear, so that no sum of a predictor and a differential wraps; two reference
    // fields share the vertical range.
    const int range_x = header.range_x(), range_y = header.range_y();
    vector_range_ = header.is_field() ? std::array{1 - range_x / 2, range_x / 2 - 1, 1 - (range_y >> header.numref) / 2,
                                                   (range_y >> header.numref) / 2 - 1}
                                      : std::array{-range_x, range_x - 1, -range_y, range_y - 1};
    direct_allowed_ = is_direct_allowed(pictures.references->backward.frame.get(), header);
    visited_.resize((header.range_x() / 2 + 1) * (header.range_y() / 2 + 1));
    sad_prices_.assign(kPricedDifferences, -1);
}

int MotionEstimator::sad_price(int difference) {
    if (difference < 0 || difference >= kPricedDifferences) return model(kSadCost, difference);
    int& price = sad_prices_[difference];
    if (price < 0) price = model(kSadCost, difference);
    return price;
}

int MotionEstimator::vector_cost_estimate(Vector vector, Vector prediction) {
    const int d = distance(vector, prediction);
    if (d == 0) return 2;
    return d >= 128 ? 32 : 4 * std::bit_width(static_cast<unsigned>(d));
}

Vector MotionEstimator::predicted_vector(int direction) const {
    // With HYBRIDPRED the left neighbour's vector, which the picture coder then chooses.
    const VectorPredictor& predictor = predictors_[direction];
    return predictor.hybrid ? predictor.left : predictor.vector;
}

Vector MotionEstimator::prediction_for(int direction, Vector vector) const {
    const VectorPredictor& predictor = predictors_[direction];
    return sent_against(predictor, choose_hybridpred(predictor, vector));
}

bool MotionEstimator::is_allowed(Vector vector) const {
    const int size = block_size(), x = origin_x() + (vector.x >> 2), y = origin_y() + (vector.y >> 2);
    return vector.x >= vector_range_[0] && vector.x <= vector_range_[1] && vector.y >= vector_range_[2] &&
           vector.y <= vector_range_[3] && x >= area_[0] && y >= area_[1] && x + size - 1 <= area_[2] &&
           y + size - 1 <= area_[3];
}

std::optional<bool> choose_hybridpred(const VectorPredictor& predictor, Vector vector) {
    if (!predictor.hybrid) return std::nullopt;
    const auto bits = [&](Vector candidate) {
        return std::bit_width(static_cast<unsigned>(distance(vector, candidate)));
    };
    return bits(predictor.above) < bits(predictor.left);
}

bool is_direct_allowed(const Frame* anchor, const PictureHeader& header) {
    return anchor && anchor->interlaced == header.is_field();
}

bool is_fast_chroma_exact(Vector luma, int half_line, bool averaged) {
    // FASTUVMC rounds the chroma vector toward zero (SMPTE 421M 10).
    const auto derived = [](int component) { return (component + ((component & 3) == 3)) >> 1; };
    const auto rounded = [averaged](int chroma) {
        if (!(chroma & 1)) return chroma;
        return averaged ? chroma + (chroma < 0 ? -1 : 1) : chroma - (chroma < 0 ? -1 : 1);
    };
    const auto same_either_way = [&](int component, int offset) {
        const int chroma = derived(component);
        return chroma / 2 * 2 + offset == rounded(chroma + offset);
    };
    return same_either_way(luma.x, 0) && same_either_way(luma.y, half_line);
}

bool MotionEstimator::is_chroma_exact(Vector luma, bool opposite, bool averaged) const {
    if (!sequence_.fastuvmc || !header_.is_field()) return true;
    // The backward vector of an averaged prediction is rounded before the half line is added.
    return is_fast_chroma_exact(luma, opposite && !averaged ? 4 * header_.parity() - 2 : 0, averaged);
}

BlockSamples MotionEstimator::make_current_block() const {
    if (block_ >= 0) return {{&pictures_.source[0].at(origin_x(), origin_y())}, {pictures_.source[0].stride}, false};
    BlockSamples block{.chroma = true};
    for (int plane = 0; plane < 3; ++plane) {
        const int size = plane ? 8 : 16;
        block.samples[plane] = &pictures_.source[plane].at(size * grid_.x, size * grid_.y);
        block.steps[plane] = pictures_.source[plane].stride;
    }
    return block;
}

Vector MotionEstimator::chroma_vector(Vector luma) const {
    static constexpr int kRounding[4] = {0, 0, 0, 1};
    const auto component = [&](int value) {
        int chroma = (value + kRounding[value & 3]) >> 1;
        if (sequence_.fastuvmc && (chroma & 1)) chroma += chroma > 0 ? -1 : 1;
        return chroma;
    };
    return {component(luma.x), component(luma.y)};
}

PaddedPicture field_with_borders(const PaddedPicture& frame, int parity, int width, int height) {
    // Decoders repeat a field's own last line below it.
    PaddedPicture field({width, std::max(height & ~1, 2) / 2, 64});
    for (int plane = 0; plane < PaddedPicture::kPlaneCount; ++plane) {
        const Plane<const uint8_t> from = frame.plane(plane).field(parity);
        const Plane<uint8_t> to = field.plane(plane);
        for (int y = 0; y < to.height; ++y) std::copy_n(from.row(std::min(y, from.height - 1)), to.width, to.row(y));
    }
    field.extend_borders();
    return field;
}

void MotionEstimator::interpolate_field(int direction, int plane, Vector vector, uint8_t* target, int step) {
    const int size = plane ? 8 : 16;
    const Vector located = vector + lattice(direction);
    const Plane<const uint8_t> samples = pictures_.reference_fields[direction][opposite_[direction]]->plane(plane);
    const InterpolationBlock block{&samples.at(size * grid_.x + (located.x >> 2), size * grid_.y + (located.y >> 2)),
                                   samples.stride,
                                   target,
                                   step,
                                   located.x & 3,
                                   located.y & 3,
                                   size,
                                   size,
                                   header_.rndctrl};
    plane || header_.mvmode == VectorMode::kHalfSampleBilinear ? kernels_.interpolate_bilinear(block)
                                                               : kernels_.interpolate_bicubic(block);
}

void MotionEstimator::predict_luma(int direction, Vector vector) {
    uint8_t* const target = predicted_[direction];
    if (settings_.luma_interpolation == EstimatorSettings::kWholeSamples) vector = whole(vector);
    if (header_.is_field()) return interpolate_field(direction, 0, vector, target, 16);
    if (settings_.luma_interpolation == EstimatorSettings::kEdgeClamped) {
        const Plane<const uint8_t> luma = pictures_.references->of(header_, direction, false).frame->picture.plane(0);
        const BoundedInterpolation block{luma.data,
                                         static_cast<int>(luma.stride),
                                         target,
                                         16,
                                         16 * grid_.width,
                                         16 * grid_.height,
                                         16,
                                         16,
                                         16 * grid_.x,
                                         16 * grid_.y,
                                         vector.x,
                                         vector.y};
        interpolate_luma_block_bounded_avs_u8(&block);
    } else {
        motion_.predict_luma(direction, false, 16 * grid_.x, 16 * grid_.y, vector, {target, 16, 16, 16});
    }
}

BlockSamples MotionEstimator::prediction(int directions, Vector forward, Vector backward, bool chroma) {
    const Vector vectors[2] = {forward, backward};
    for (const int direction : {kForward, kBackward}) {
        if (!(directions >> direction & 1)) continue;
        uint8_t* const target = predicted_[direction];
        const Reference& reference = pictures_.references->of(header_, direction, false);
        // The candidates of a macroblock often ask again for a prediction that the buffer still holds.
        HeldPrediction& held = held_[direction];
        const bool opposite = opposite_[direction];
        if (held.macroblock != grid_.index() || held.vector != vectors[direction] || held.opposite != opposite) {
            held = {grid_.index(), vectors[direction], opposite, false};
            predict_luma(direction, vectors[direction]);
        }
        if (!chroma || held.has_chroma) continue;
        held.has_chroma = true;
        const Vector vector = chroma_vector(vectors[direction]);
        if (header_.is_field()) {
            for (int plane = 1; plane < 3; ++plane)
                interpolate_field(direction, plane, vector, target + 256 + 64 * (plane - 1), 8);
            continue;
        }
        for (int plane = 1; plane < 3; ++plane) {
            const Plane<const uint8_t> samples = reference.frame->picture.plane(plane);
            kernels_.interpolate_bilinear({&samples.at(8 * grid_.x + (vector.x >> 2), 8 * grid_.y + (vector.y >> 2)),
                                           samples.stride, target + 256 + 64 * (plane - 1), 8, vector.x & 3,
                                           vector.y & 3, 8, 8, header_.rndctrl});
        }
    }
    int source = directions == kFromBackward;
    if (directions == kInterpolated) {
        for (int i = 0; i < (chroma ? 384 : 256); ++i)
            predicted_[2][i] = static_cast<uint8_t>((predicted_[0][i] + predicted_[1][i] + 1) >> 1);
        source = 2;
    }
    return {{predicted_[source], predicted_[source] + 256, predicted_[source] + 320}, {16, 8, 8}, chroma};
}

BlockSamples MotionEstimator::block_prediction(int direction, Vector vector) {
    uint8_t* const target = predicted_[direction];
    held_[direction] = {};
    if (settings_.luma_interpolation == EstimatorSettings::kWholeSamples) vector = whole(vector);
    motion_.predict_luma(direction, false, origin_x(), origin_y(), vector, {target, 16, 8, 8});
    return {{target}, {16}, false};
}

int MotionEstimator::point_cost(int direction, CostMetric metric, Vector vector) {
    if (!is_allowed(vector)) return kNoCost;
    const BlockSamples current = current_block();
    const int size = block_size();
    if (metric == CostMetric::kSourceActivity || metric == CostMetric::kSourceActivityAc)
        return block_cost(metric, size, current, current);
    if (!is_chroma_exact(vector, opposite_[direction], false)) return kNoCost;
    const bool chroma = metric == CostMetric::kSsd && settings_.chroma_cost && block_ < 0;
    if ((is_whole(vector) || settings_.luma_interpolation == EstimatorSettings::kWholeSamples) && !chroma &&
        !header_.is_field()) {
        const Plane<const uint8_t> luma = pictures_.references->of(header_, direction, false).frame->picture.plane(0);
        const BlockSamples reference{{&luma.at(origin_x() + (vector.x >> 2), origin_y() + (vector.y >> 2))},
                                     {luma.stride}};
        return block_cost(metric, size, current, reference);
    }
    if (header_.is_field() && !chroma) {
        // Whole samples of the field's reference field in place.
        const Vector located = vector + lattice(direction);
        if (is_whole(located) || settings_.luma_interpolation == EstimatorSettings::kWholeSamples) {
            const Plane<const uint8_t> luma = pictures_.reference_fields[direction][opposite_[direction]]->plane(0);
            return block_cost(
                metric, size, current,
                {{&luma.at(origin_x() + (located.x >> 2), origin_y() + (located.y >> 2))}, {luma.stride}});
        }
    }
    if (block_ >= 0) return block_cost(metric, size, current, block_prediction(direction, vector));
    return block_cost(metric, 16, current,
                      prediction(direction == kForward ? kFromForward : kFromBackward, vector, vector, chroma));
}

int MotionEstimator::average_cost(CostMetric metric, Vector forward, Vector backward) {
    if (!is_allowed(forward) || !is_allowed(backward) || !averages_exactly(forward, backward)) return kNoCost;
    const bool chroma = metric == CostMetric::kSsd && settings_.chroma_cost;
    return block_cost(metric, 16, current_block(), prediction(kInterpolated, forward, backward, chroma));
}

void MotionEstimator::evaluate_point(int direction, Vector vector, int) {
    consider(direction, vector, point_cost(direction, static_cast<CostMetric>(settings_.search_metric), vector));
}

void MotionEstimator::consider(int direction, Vector vector, int difference) {
    if (difference == kNoCost) return;
    int cost;
    if (settings_.use_feedback) {
        // The vector's bits only add to the price of its difference.
        const int base = sad_price(difference);
        if (base >= search_best_) return;
        const double bits =
            settings_.fast_feedback
                ? models_[kVectorBits].evaluate_vector_difference(model_row_, vector, predictions_[direction])
                : pricer_.vector_bits(vector - prediction_for(direction, vector), false, non_dominant_[direction]);
        cost = truncated(base + lambda_ * bits);
    } else {
        cost = difference + vector_cost_estimate(vector, predictions_[direction]);
    }
    if (cost < search_best_) {
        search_best_ = cost;
        best_vector_[direction] = vector;
    }
}

void MotionEstimator::search_full(int direction, Vector centre, int range_x, int range_y, int step) {
    for (int y = -range_y; y <= range_y; y += step)
        for (int x = -range_x; x <= range_x; x += step) evaluate_point(direction, centre + Vector(x, y), step);
}

void MotionEstimator::search_pattern(int direction, int kind, int step) {
    const Vector centre = best_vector_[direction];
    for (const Offset offset : pattern_of(kind))
        evaluate_point(direction, centre + Vector(step * offset.x, step * offset.y), step);
}

bool MotionEstimator::refine(int direction, int step) {
    if (step == 2) {
        search_pattern(direction, 1, 2);
        search_pattern(direction, 0, 2);
        return true;
    }
    if (step == 1) {
        for (const int kind : {2, 1, 0}) search_pattern(direction, kind, 1);
        return true;
    }
    for (int round = 0; round < 2; ++round) {
        const Vector before = best_vector_[direction];
        search_pattern(direction, 1, 4);
        if (best_vector_[direction] == before) {
            search_pattern(direction, 0, 4);
            return true;
        }
    }
    return false;
}

void MotionEstimator::search_exhaustive(int direction) {
    search_full(direction, Vector() - lattice(direction), header_.range_x() - 4, header_.range_y() - 4, 4);
    const int step = header_.half_sample() ? 2 : 1;
    search_full(direction, best_vector_[direction], 4, 4, step);
}

int neighbour_cost_threshold(std::array<int, 3> costs, int offset) {
    const int least = std::min({costs[0], costs[1], costs[2]});
    return least == kNoCost ? -1 : 3 * least * 2 / 5 + offset;
}

int block_cost_threshold(int block, const BlockCostNeighbours& costs) {
    const auto& [left, top, top_left, top_right, current] = costs;
    switch (block) {
        case 0: return neighbour_cost_threshold({left[1], top[2], top_left[3] != kNoCost ? top_left[3] : top[3]}, 32);
        case 1:
            return neighbour_cost_threshold({current[0], top[3], top_right[2] != kNoCost ? top_right[2] : top[2]}, 32);
        case 2: return neighbour_cost_threshold({left[3], current[0], current[1]}, 32);
        case 3: return neighbour_cost_threshold({current[2], current[1], current[0]}, 32);
        default: return -1;
    }
}

int MotionEstimator::neighbour_threshold() const {
    const auto record = [&](int dx, int dy) -> const EstimatedMacroblock* {
        return grid_.neighbour(dx, dy) ? &decisions_[grid_.index() + dy * grid_.width + dx] : nullptr;
    };
    if (block_ < 0) {
        std::array<int, 3> costs{};
        int i = 0;
        for (const auto& [dx, dy] : {std::pair(0, -1), std::pair(1, -1), std::pair(-1, 0)}) {
            const EstimatedMacroblock* neighbour = record(dx, dy);
            costs[i++] = neighbour && !neighbour->is_intra() ? neighbour->cost : kNoCost;
        }
        return neighbour_cost_threshold(costs, 128);
    }
    const auto blocks = [&](int dx, int dy) {
        const EstimatedMacroblock* neighbour = record(dx, dy);
        return neighbour ? neighbour->block_costs : std::array<int, 4>{kNoCost, kNoCost, kNoCost, kNoCost};
    };
    return block_cost_threshold(block_,
                                {blocks(-1, 0), blocks(0, -1), blocks(-1, -1), blocks(1, -1), record_->block_costs});
}

void MotionEstimator::search_predictors(int direction) {
    evaluate_point(direction, {}, 4);
    for (const Macroblock* neighbour : {grid_.neighbour(0, -1), grid_.neighbour(1, -1), grid_.neighbour(-1, 0)})
        if (neighbour && !neighbour->intra) evaluate_point(direction, neighbour->vectors[direction][0], 4);
    const int kept_cost = search_best_;
    const Vector kept = best_vector_[direction];
    best_vector_[direction] = on_lattice(direction, kept);
    search_best_ = kNoCost;
    if (neighbour_threshold() > kNoCost && refine(direction, 4)) {
        refine(direction, header_.half_sample() ? 2 : 1);
        if (search_best_ < kept_cost) return;
        best_vector_[direction] = kept;
        search_best_ = kept_cost;
    }
    for (const int kind : {4, 2, 1, 0}) search_pattern(direction, kind, 4);
    refine(direction, header_.half_sample() ? 2 : 1);
    if (search_best_ < kept_cost) return;
    best_vector_[direction] = kept;
    search_best_ = kept_cost;
}

void MotionEstimator::search_level(int direction, int level, std::array<int, 4> rectangle) {
    const auto [x0, y0, x1, y1] = rectangle;
    const int h = 4 << level;
    const Plane<const uint8_t> own = pictures_.reduced_source->level(level > 0 ? level : 1),
                               other = reduced_reference(direction)->level(level > 0 ? level : 1);
    const int size = block_size() >> level, x_at = origin_x() >> level, y_at = origin_y() >> level;
    if (level == 2) {
        const auto sad_row = size == 4 ? compute_sad_row_4x4_u8 : compute_sad_row_2x2_u8;
        const uint8_t* block = &own.at(x_at, y_at);
        // Whole groups, the last one reaching past the rectangle into the border, which the plane has on every side.
        const int count = std::max((x1 - x0) / h, 0), groups = (count + kSadRowGroup - 1) & ~(kSadRowGroup - 1);
        level_total_[level] = count * std::max((y1 - y0 + h - 1) / h, 0);
        if (std::ssize(reduced_costs_) < level_total_[level] + kSadRowGroup)
            reduced_costs_.resize(level_total_[level] + kSadRowGroup);
        uint16_t* row_costs = reduced_costs_.data();
        for (int y = y0; y < y1; y += h, row_costs += count)
            sad_row(block, own.stride, &other.at(x_at + x0 / h, y_at + y / h), other.stride, row_costs, groups);
        const int best = level_total_[level] ? *std::min_element(reduced_costs_.data(), row_costs) : kNoCost;
        level_best_[level] = best;
        return;
    }

    const int least = level_best_[level + 1], total = level_total_[level + 1];
    if (total == 0) return;
    int threshold = 4 * least;
    const int limit = level_total_[level + 1] / 32 + 16;
    if (std::ssize(survivors_) < total) survivors_.resize(total);
    Point* const first_survivor = survivors_.data();
    Point* kept = first_survivor;
    // Counting over the costs alone takes a few vector passes. The points keep their order, which breaks ties.
    const auto select = [&](const uint16_t* costs, int count, auto point_at) {
        const auto count_below = [&] {
            int below = 0;
            for (int i = 0; i < count; ++i) below += costs[i] <= threshold;
            return below;
        };
        bool nearest_only = false;
        for (int below = count_below(); below > limit && !nearest_only; below = count_below()) {
            threshold = (least + threshold) / 2;
            nearest_only = threshold == least;
        }
        if (nearest_only) {
            // Only the point with the least cost that lies nearest to the zero vector, the first of equals.
            int nearest = 0, nearest_distance = INT32_MAX;
            for (int i = 0; i < count; ++i) {
                if (costs[i] != least) continue;
                const Point point = point_at(i);
                if (std::abs(point.x) + std::abs(point.y) < nearest_distance) {
                    nearest = i;
                    nearest_distance = std::abs(point.x) + std::abs(point.y);
                }
            }
            *kept++ = point_at(nearest);
            return;
        }
        for (int i = 0; i < count; ++i)
            if (costs[i] <= threshold) *kept++ = point_at(i);
    };
    if (level == 1) {
        // The costs of level 2 lie row by row over the rectangle.
        const int columns = (x1 - x0) / (2 * h);
        const int left = x0, top = y0;  // copies, since clang 14 captures no structured binding
        select(reduced_costs_.data(), total, [&](int i) {
            return Point{reduced_costs_[i], static_cast<int16_t>(left + i % columns * 2 * h),
                         static_cast<int16_t>(top + i / columns * 2 * h)};
        });
    } else {
        select(points_costs_.data(), static_cast<int>(points_costs_.size()), [&](int i) { return points_[1][i]; });
    }

    const auto& sad = block_metric_table<uint8_t>().of(size, size).sad;
    const auto& sad_0 = block_metric_table<uint8_t>().of(block_size(), block_size()).sad;
    const bool plain_sad = static_cast<CostMetric>(settings_.search_metric) == CostMetric::kSad;
    const Plane<const uint8_t> reference = pictures_.references->of(header_, direction, false).frame->picture.plane(0);
    std::vector<Point>& found = found_;
    found.clear();
    found_costs_.clear();
    if (level == 1) level_total_[1] = 0;
    if (level == 0) {
        // A new mark for this window search; the map is cleared only when the marks wrap.
        if (++visit_mark_ == 0) {
            std::ranges::fill(visited_, 0);
            visit_mark_ = 1;
        }
        visiting_ = true;
    }
    const int columns = header_.range_x() / 2 + 1, reach_x = header_.range_x() / 4, reach_y = header_.range_y() / 4;
    for (const Point point : std::span(first_survivor, kept)) {
        const int left = std::max(x0, point.x - h), top = std::max(y0, point.y - h);
        for (int y = top; y < top + 3 * h && y < y1; y += h) {
            for (int x = left; x < left + 3 * h && x < x1; x += h) {
                if (level == 1) {
                    const int cost =
                        sad(&own.at(x_at, y_at), own.stride, &other.at(x_at + x / h, y_at + y / h), other.stride);
                    ++level_total_[1];
                    level_best_[1] = std::min(level_best_[1], cost);
                    if (cost <= 4 * level_best_[1]) {
                        found.push_back({cost, static_cast<int16_t>(x), static_cast<int16_t>(y)});
                        found_costs_.push_back(static_cast<uint16_t>(cost));
                    }
                    continue;
                }
                const int column = (x >> 2) + reach_x, line = (y >> 2) + reach_y;
                if (column >= 0 && line >= 0 && column < columns && line * columns + column < std::ssize(visited_)) {
                    uint16_t& mark = visited_[line * columns + column];
                    if (mark == visit_mark_) continue;
                    mark = visit_mark_;
                }
                // Whole samples: a plain SAD reads the reference frame in place.
                if (!plain_sad || header_.is_field()) {
                    evaluate_point(direction, Vector(x, y) - lattice(direction), 4);
                } else if (is_allowed({x, y})) {
                    consider(direction, {x, y},
                             sad_0(current_.samples[0], current_.steps[0],
                                   &reference.at(origin_x() + x / 4, origin_y() + y / 4), reference.stride));
                }
            }
        }
    }
    visiting_ = false;
    if (level == 1) {
        points_[1].swap(found);
        points_costs_.swap(found_costs_);
    }
}

void MotionEstimator::search_downsampled(int direction) {
    const int step = header_.half_sample() ? 2 : 1;
    evaluate_point(direction, {}, step);
    for (const Macroblock* neighbour : {grid_.neighbour(0, -1), grid_.neighbour(1, -1), grid_.neighbour(-1, 0)})
        if (neighbour && !neighbour->intra)
            evaluate_point(direction, on_lattice(direction, neighbour->vectors[direction][0]), step);
    for (const int kind : {2, 1, 0}) search_pattern(direction, kind, 4);

    if (pictures_.reduced_source && reduced_reference(direction)) {
        const int x = origin_x(), y = origin_y(), last = block_size() - 1;
        // Whole samples of level 2 that keep the block inside the allowed area.
        const auto toward_zero = [](int value) { return value / 16 * 16; };
        const std::array<int, 4> rectangle = {
            toward_zero(std::max(-header_.range_x(), 4 * (area_[0] - x))),
            toward_zero(std::max(-header_.range_y(), 4 * (area_[1] - y))),
            toward_zero(std::min(header_.range_x() - 1, 4 * (area_[2] - last - x))),
            toward_zero(std::min(header_.range_y() - 1, 4 * (area_[3] - last - y))),
        };
        level_best_.fill(kNoCost);
        if (rectangle[0] < rectangle[2] && rectangle[1] < rectangle[3])
            for (const int level : {2, 1, 0}) search_level(direction, level, rectangle);
    }
    if (step == 2)
        search_half_samples(direction);
    else
        refine(direction, 1);
}

void MotionEstimator::search_half_samples(int direction) {
    const Vector centre = best_vector_[direction];
    const auto metric = static_cast<CostMetric>(settings_.search_metric);
    // The bilinear filter is the same at every sample, so each half-sample phase of the 5 x 5 grid is filtered once
    // over the three whole-sample positions it is needed at.
    if (block_ >= 0 || !is_whole(centre) || header_.mvmode != VectorMode::kHalfSampleBilinear || header_.is_field() ||
        settings_.luma_interpolation != EstimatorSettings::kPictureFilter ||
        (metric != CostMetric::kSad && metric != CostMetric::kSatd))
        return search_full(direction, centre, 4, 4, 2);
    const Plane<const uint8_t> luma = pictures_.references->of(header_, direction, false).frame->picture.plane(0);
    const uint8_t* const corner = &luma.at(origin_x() + centre.x / 4 - 1, origin_y() + centre.y / 4 - 1);
    bool is_filtered[4] = {};
    for (int y = -4; y <= 4; y += 2) {
        for (int x = -4; x <= 4; x += 2) {
            const Vector vector = centre + Vector(x, y);
            const int phase = (x & 2) >> 1 | (y & 2);
            if (!phase || !is_allowed(vector)) {
                evaluate_point(direction, vector, 2);
                continue;
            }
            uint8_t* const phased = half_samples_[phase - 1];
            if (!is_filtered[phase]) {
                is_filtered[phase] = true;
                for (const int column : {0, 16})
                    kernels_.interpolate_bilinear({corner + column, luma.stride, phased + column, kHalfSampleStep,
                                                   x & 3, y & 3, column ? 4 : 16, kHalfSampleRows, header_.rndctrl});
            }
            // Whole samples -1 to 1 from the corner's, as the vector's integer part.
            const uint8_t* const at = phased + ((y >> 2) + 1) * kHalfSampleStep + (x >> 2) + 1;
            consider(direction, vector, block_cost(metric, 16, current_block(), {{at}, {kHalfSampleStep}}));
        }
    }
}

void MotionEstimator::run_search(int direction) {
    search_best_ = kNoCost;
    best_vector_[direction] = {};
    if (settings_.fast_search())
        search_predictors(direction);
    else if (settings_.downsampled_search())
        search_downsampled(direction);
    else
        search_exhaustive(direction);
}

void MotionEstimator::keep_best(int direction, int cost) {
    if (cost >= best_cost_) return;
    best_cost_ = cost;
    best_mode_ = direction == kForward ? EstimatedMode::kForward : EstimatedMode::kBackward;
}

void MotionEstimator::search(int direction) {
    if (header_.is_field()) return search_fields(direction);
    run_search(direction);
    keep_best(direction, search_best_);
}

void MotionEstimator::search_fields(int direction) {
    struct Found {
        int cost = kNoCost;
        Vector vector;
        VectorPredictor predictor;
        bool non_dominant = false;
    } kept;
    // Against the predictor of its own field. Where the vector's bits are counted they include the flag of the other
    // field; elsewhere it costs about a bit more (SMPTE 421M 10).
    const int flag_cost = !settings_.use_feedback ? 2 : settings_.fast_feedback ? truncated(lambda_) : 0;
    for (const bool non_dominant : {false, true}) {
        if (non_dominant && !header_.numref) break;
        predictors_[direction] = vectors_.field(direction, -1, non_dominant);
        non_dominant_[direction] = non_dominant;
        predictions_[direction] = predicted_vector(direction);
        set_reference(direction, predictors_[direction].opposite);
        run_search(direction);
        if (search_best_ == kNoCost) continue;
        const int cost = search_best_ + (non_dominant ? flag_cost : 0);
        if (cost < kept.cost) kept = {cost, best_vector_[direction], predictors_[direction], non_dominant};
    }
    predictors_[direction] = kept.predictor;
    non_dominant_[direction] = kept.non_dominant;
    predictions_[direction] = predicted_vector(direction);
    best_vector_[direction] = kept.vector;
    best_opposite_[direction] = kept.predictor.opposite;
    set_reference(direction, kept.predictor.opposite);
    keep_best(direction, kept.cost);
}

void MotionEstimator::refer_to(Candidates candidates) {
    const bool* opposite = candidates == Candidates::kPredicted  ? predicted_opposite_
                           : candidates == Candidates::kSearched ? best_opposite_
                                                                 : direct_opposite_;
    for (const int direction : {kForward, kBackward}) set_reference(direction, opposite[direction]);
}

bool MotionEstimator::check_predictors() {
    if (!settings_.use_predictors || settings_.use_feedback) return false;
    refer_to(Candidates::kPredicted);
    const auto metric = static_cast<CostMetric>(settings_.predictor_metric);
    const int forward = point_cost(kForward, metric, predictor_vectors_[kForward]);
    if (forward < predictor_cost_) {
        predictor_cost_ = forward;
        predictor_mode_ = EstimatedMode::kPredictedForward;
    }
    if (header_.type == PictureType::kB) {
        const int backward = point_cost(kBackward, metric, predictor_vectors_[kBackward]);
        if (backward < predictor_cost_) {
            predictor_cost_ = backward;
            predictor_mode_ = EstimatedMode::kPredictedBackward;
        }
        if (forward != kNoCost && backward != kNoCost) {
            const int both = average_cost(metric, predictor_vectors_[kForward], predictor_vectors_[kBackward]);
            if (both != kNoCost && both + 32 < predictor_cost_) {
                predictor_cost_ = both + 32;
                predictor_mode_ = EstimatedMode::kPredictedInterpolated;
            }
        }
    }
    return threshold_ > predictor_cost_;
}

bool MotionEstimator::check_direct() {
    if (!settings_.use_direct || header_.type != PictureType::kB || settings_.use_feedback || !direct_allowed_)
        return false;
    refer_to(Candidates::kDirect);
    direct_cost_ = average_cost(static_cast<CostMetric>(settings_.search_metric), direct_[0], direct_[1]);
    direct_mode_ = EstimatedMode::kDirect;
    if (direct_cost_ >= threshold_) return false;
    direct_mode_ = EstimatedMode::kDirectEstimated;
    return true;
}

void MotionEstimator::estimate_average() {
    if (header_.type != PictureType::kB || settings_.use_feedback) return;
    refer_to(Candidates::kSearched);
    const int average =
        average_cost(static_cast<CostMetric>(settings_.search_metric), best_vector_[0], best_vector_[1]);
    if (average == kNoCost) return;
    const int cost = average + vector_cost_estimate(best_vector_[0], predictions_[0]) +
                     vector_cost_estimate(best_vector_[1], predictions_[1]) + 32;
    if (cost < best_cost_) {
        best_cost_ = cost;
        best_mode_ = EstimatedMode::kInterpolated;
    }
}

void MotionEstimator::estimate_intra_by_activity() {
    if (settings_.use_feedback || best_cost_ == kNoCost) return;
    refer_to(Candidates::kSearched);
    const int prediction_satd =
        best_mode_ == EstimatedMode::kInterpolated
            ? average_cost(CostMetric::kSatd, best_vector_[0], best_vector_[1])
            : point_cost(best_mode_ == EstimatedMode::kForward ? kForward : kBackward, CostMetric::kSatd,
                         best_vector_[best_mode_ != EstimatedMode::kForward]);
    const BlockSamples current = current_block();
    const int activity = block_cost(CostMetric::kSourceActivity, 16, current, current);
    intra_cost_ = activity < prediction_satd ? best_cost_ - 1 : best_cost_ + 1;
}

void MotionEstimator::set_decision(EstimatedMode mode, Vector forward, Vector backward, int cost) {
    record_->mode = mode;
    record_->prediction = predictions_[kForward];
    record_->vectors[kForward] = forward;
    record_->vectors[kBackward] = backward;
    record_->cost = cost;
    if (!header_.is_field() || mode == EstimatedMode::kIntra) return;
    const bool* opposite = record_->is_direct()                       ? direct_opposite_
                           : mode >= EstimatedMode::kPredictedForward ? predicted_opposite_
                                                                      : best_opposite_;
    for (const int direction : {kForward, kBackward}) {
        record_->opposite[direction] = opposite[direction];
        if (record_->is_direct() || record_->directions() >> direction & 1) continue;
        // The direction that a field's macroblock doesn't send takes the predictor of its dominant field.
        record_->vectors[direction] = predictor_vectors_[direction];
        record_->opposite[direction] = predicted_opposite_[direction];
    }
}

/// The vectors of a mode: its own in the directions it uses, the direct-mode default in the other.
static std::pair<Vector, Vector> vectors_of(int directions, const Vector (&own)[2], const Vector (&defaults)[2]) {
    return {directions & kFromForward ? own[0] : defaults[0], directions & kFromBackward ? own[1] : defaults[1]};
}

void MotionEstimator::decide_without_feedback() {
    const bool is_b = header_.type == PictureType::kB;
    EstimatedMacroblock probe;
    const auto directions = [&](EstimatedMode mode) {
        probe.mode = mode;
        return probe.directions();
    };
    if (predictor_cost_ < threshold_) {
        const auto [forward, backward] = vectors_of(directions(predictor_mode_), predictor_vectors_, direct_);
        trial_cost_ += predictor_cost_;
        return set_decision(predictor_mode_, forward, backward, predictor_cost_);
    }
    if (is_b && (direct_cost_ < threshold_ || direct_cost_ < best_cost_))
        return set_decision(direct_mode_, direct_[0], direct_[1], direct_cost_);
    if (intra_cost_ < best_cost_ || best_cost_ == kNoCost) {
        if (best_cost_ != kNoCost) trial_cost_ += best_cost_ + 1;
        return set_decision(EstimatedMode::kIntra, {}, {}, kNoCost);
    }
    trial_cost_ += best_cost_;
    const auto [forward, backward] = vectors_of(directions(best_mode_), best_vector_, direct_);
    set_decision(best_mode_, forward, backward, best_cost_);
}

RdResult MotionEstimator::price_inter(int directions, Vector forward, Vector backward, int header_type) {
    // Direct mode often has the very vectors of the interpolated candidate: its blocks then cost the same.
    if (!(directions & kFromForward)) forward = {};
    if (!(directions & kFromBackward)) backward = {};
    PricedPrediction& priced = priced_[directions == kInterpolated];
    if (priced.macroblock != grid_.index() || priced.directions != directions || priced.vectors[0] != forward ||
        priced.vectors[1] != backward || priced.opposite[0] != opposite_[0] || priced.opposite[1] != opposite_[1]) {
        priced = {grid_.index(),
                  directions,
                  {forward, backward},
                  {opposite_[0], opposite_[1]},
                  pricer_.inter_macroblock(current_block(), prediction(directions, forward, backward, true))};
    }
    RdResult result = priced.blocks;
    pricer_.add_header_bits(result, header_type, header_type == kHeaderForward && predictors_[kForward].hybrid);
    return result;
}

void MotionEstimator::decide_p_by_feedback() {
    refer_to(Candidates::kPredicted);
    const int predicted =
        settings_.use_predictors ? point_cost(kForward, CostMetric::kSsd, predictor_vectors_[0]) : kNoCost;
    refer_to(Candidates::kSearched);
    const Vector vector = best_vector_[0];
    int inter_price = kNoCost;
    if (best_cost_ != kNoCost) {
        record_->sad = point_cost(kForward, CostMetric::kSad, vector);
        record_->inter = settings_.transform_decision ? decide_transforms(vector)
                                                      : price_inter(kFromForward, vector, {}, kHeaderForward);
        const int vector_bits = pricer_.vector_bits(vector - prediction_for(kForward, vector), record_->inter.coded,
                                                    non_dominant_[kForward]);
        inter_price = truncated((vector_bits + model(kInterBits, record_->inter.bits)) * lambda_ +
                                model(kInterDistortion, record_->inter.distortion));
    }
    const int intra_price = price_intra();
    choose_p(predicted, inter_price, intra_price, intra_price, inter_price);
}

RdResult MotionEstimator::decide_transforms(Vector vector) {
    const BlockSamples source = current_block(), predicted = prediction(kFromForward, vector, {}, true);
    RdResult luma[4][4], chroma;
    int patterns[4][4];
    for (int block = 0; block < 4; ++block) {
        const ptrdiff_t at = 8 * (block >> 1), column = 8 * (block & 1);
        const uint8_t* own = source.samples[0] + at * source.steps[0] + column;
        const uint8_t* other = predicted.samples[0] + at * predicted.steps[0] + column;
        for (int type = 0; type < 4; ++type) {
            if (type == k8x8) {
                luma[block][type] =
                    pricer_.block(block, false, own, source.steps[0], other, predicted.steps[0], 0, nullptr);
                patterns[block][type] = luma[block][type].coded;
            } else {
                luma[block][type] = pricer_.inter_block(block, static_cast<Transform>(type), own, source.steps[0],
                                                        other, predicted.steps[0], &patterns[block][type]);
            }
        }
    }
    for (int plane = 1; plane < 3; ++plane)
        chroma += pricer_.block(3 + plane, false, source.samples[plane], source.steps[plane], predicted.samples[plane],
                                predicted.steps[plane], 0, nullptr);
    RdResult best;
    int best_price = kNoCost;
    std::array<Transform, kBlockCount> chosen{};
    for (int combination = 0; combination < 256; ++combination) {
        std::array<Transform, kBlockCount> transforms{};
        std::array<int, kBlockCount> pattern{
            0, 0, 0, 0, chroma.cbp & block_bit(4) ? 1 : 0, chroma.cbp & block_bit(5) ? 1 : 0};
        RdResult total = chroma;
        for (int block = 0; block < 4; ++block) {
            const int type = combination >> (2 * (3 - block)) & 3;  // Block 0 outermost.
            transforms[block] = static_cast<Transform>(type);
            pattern[block] = patterns[block][type];
            total += luma[block][type];
        }
        if (total.distortion >= best_price) continue;
        pricer_.add_header_bits(total, kHeaderForward, predictors_[kForward].hybrid);
        total.bits += pricer_.transform_bits(transforms, pattern, total.cbp);
        const int price = truncated(total.bits * lambda_ + total.distortion);
        if (price < best_price) {
            best_price = price;
            best = total;
            chosen = transforms;
        }
    }
    record_->transforms = chosen;
    record_->has_transforms = true;
    return best;
}

int MotionEstimator::price_intra() {
    const auto levels = [&](int dx, int dy) -> const DcLevels* {
        const Macroblock* neighbour = grid_.neighbour(dx, dy);
        return neighbour && neighbour->intra ? &decisions_[grid_.index() + dy * grid_.width + dx].dc_levels : nullptr;
    };
    record_->intra =
        pricer_.intra_macroblock(current_block(), levels(-1, 0), levels(0, -1), levels(-1, -1), record_->dc_levels);
    pricer_.add_header_bits(record_->intra, kHeaderIntra);
    return truncated(model(kIntraBits, record_->intra.bits) * lambda_ +
                     model(kIntraDistortion, record_->intra.distortion));
}

/// The predictor where it is as cheap as the rest, intra where that is cheaper than both, else the searched vector.
void MotionEstimator::choose_p(int predicted, int inter_price, int intra_price, int intra_cost, int forward_cost) {
    const int least = predicted < inter_price ? predicted : inter_price;
    if (intra_price <= least) {
        if (predicted == intra_price)
            return set_decision(EstimatedMode::kPredictedForward, predictor_vectors_[0], {}, predicted);
        return set_decision(EstimatedMode::kIntra, {}, {}, intra_cost);
    }
    if (predicted <= inter_price)
        return set_decision(EstimatedMode::kPredictedForward, predictor_vectors_[0], {}, predicted);
    set_decision(EstimatedMode::kForward, best_vector_[0], {}, forward_cost);
}

void MotionEstimator::decide_p_by_fast_feedback() {
    refer_to(Candidates::kPredicted);
    const int predicted =
        settings_.use_predictors ? point_cost(kForward, CostMetric::kSsd, predictor_vectors_[0]) : kNoCost;
    refer_to(Candidates::kSearched);
    const Vector vector = best_vector_[0];
    record_->sad = point_cost(kForward, CostMetric::kSad, vector);
    record_->satd = point_cost(kForward, CostMetric::kSatd, vector);
    const int inter_price =
        record_->satd == kNoCost
            ? kNoCost
            : truncated(model(kInterDistortion, record_->satd) +
                        lambda_ * models_[kVectorBits].evaluate_vector_difference(model_row_, vector, predictions_[0]));
    const BlockSamples current = current_block();
    record_->source_satd = block_cost(CostMetric::kSourceActivityAc, 16, current, current);
    const int intra_price = model(kIntraDistortion, record_->source_satd);
    constexpr int kFastIntraCost = 2989;
    choose_p(predicted, inter_price, intra_price, kFastIntraCost, best_cost_);
}

void MotionEstimator::evaluate_b_candidates() {
    const auto header_price = [&](int type, int distortion, RdResult& result) {
        result = {};
        pricer_.add_header_bits(result, type);
        result.distortion = distortion;
        return truncated(model(kInterDistortion, distortion) + lambda_ * model(kInterBits, result.bits));
    };
    if (settings_.use_predictors) {
        refer_to(Candidates::kPredicted);
        const int forward = point_cost(kForward, CostMetric::kSsd, predictor_vectors_[0]);
        const int backward = point_cost(kBackward, CostMetric::kSsd, predictor_vectors_[1]);
        const struct {
            int distortion;
            int type;
            EstimatedMode mode;
        } candidates[] = {
            {forward, 4, EstimatedMode::kPredictedForward},
            {backward, 5, EstimatedMode::kPredictedBackward},
            {forward != kNoCost && backward != kNoCost
                 ? average_cost(CostMetric::kSsd, predictor_vectors_[0], predictor_vectors_[1])
                 : kNoCost,
             6, EstimatedMode::kPredictedInterpolated},
        };
        for (const auto& candidate : candidates) {
            if (candidate.distortion == kNoCost) continue;
            RdResult result;
            const int price = header_price(candidate.type, candidate.distortion, result);
            if (price < predictor_cost_) {
                predictor_cost_ = price;
                predictor_mode_ = candidate.mode;
                record_->predictor = result;
            }
        }
    }
    refer_to(Candidates::kDirect);
    const int direct = direct_allowed_ ? average_cost(CostMetric::kSsd, direct_[0], direct_[1]) : kNoCost;
    if (direct != kNoCost) {
        direct_cost_ = header_price(7, direct, record_->direct);
        direct_mode_ = EstimatedMode::kDirectEstimated;
    }
}

void MotionEstimator::decide_b_by_feedback(bool fast) {
    evaluate_b_candidates();
    const auto update_best = [&](int price, EstimatedMode mode, const RdResult* result) {
        if (price >= best_cost_) return;
        best_cost_ = price;
        best_mode_ = mode;
        if (result) record_->inter = *result;
    };
    const auto vector_bits = [&](int direction) {
        return fast ? models_[kVectorBits].evaluate_vector_difference(model_row_, best_vector_[direction],
                                                                      predictions_[direction])
                    : pricer_.vector_bits(best_vector_[direction] - predictions_[direction], true,
                                          non_dominant_[direction]);
    };
    const bool has[2] = {is_allowed(best_vector_[0]), is_allowed(best_vector_[1])};
    const bool direct_allowed = settings_.use_direct && direct_allowed_;
    if (fast) {
        if (direct_allowed) {
            refer_to(Candidates::kDirect);
            const int satd = average_cost(CostMetric::kSatd, direct_[0], direct_[1]);
            if (satd != kNoCost && model(kInterDistortion, satd) < direct_cost_) {
                direct_cost_ = model(kInterDistortion, satd);
                direct_mode_ = EstimatedMode::kDirect;
            }
        }
        refer_to(Candidates::kSearched);
        for (const int direction : {kForward, kBackward}) {
            if (!has[direction]) continue;
            const int satd = point_cost(direction, CostMetric::kSatd, best_vector_[direction]);
            if (satd == kNoCost) continue;
            update_best(truncated(model(kInterDistortion, satd) + lambda_ * vector_bits(direction)),
                        direction == kForward ? EstimatedMode::kForward : EstimatedMode::kBackward, nullptr);
        }
        if (has[0] && has[1]) {
            const int satd = average_cost(CostMetric::kSatd, best_vector_[0], best_vector_[1]);
            if (satd != kNoCost)
                update_best(truncated(model(kInterDistortion, satd) + lambda_ * (vector_bits(0) + vector_bits(1))),
                            EstimatedMode::kInterpolated, nullptr);
        }
        const BlockSamples current = current_block();
        record_->source_satd = block_cost(CostMetric::kSourceActivityAc, 16, current, current);
        intra_cost_ = model(kIntraDistortion, record_->source_satd);
        return finish_decision();
    }

    const auto price = [&](const RdResult& result, int vector_bits) {
        return truncated((model(kInterBits, result.bits) + vector_bits) * lambda_ +
                         model(kInterDistortion, result.distortion));
    };
    refer_to(Candidates::kDirect);
    if (direct_allowed && is_allowed(direct_[0]) && is_allowed(direct_[1]) &&
        averages_exactly(direct_[0], direct_[1])) {
        const RdResult result = price_inter(kInterpolated, direct_[0], direct_[1], kHeaderDirect);
        const int cost = price(result, 0);
        if (cost < direct_cost_) {
            direct_cost_ = cost;
            direct_mode_ = EstimatedMode::kDirect;
            record_->direct = result;
        }
    }
    refer_to(Candidates::kSearched);
    for (const int direction : {kForward, kBackward}) {
        if (!has[direction]) continue;
        const int directions = direction == kForward ? kFromForward : kFromBackward;
        const RdResult result = price_inter(directions, best_vector_[0], best_vector_[1], directions);
        update_best(price(result, vector_bits(direction)),
                    direction == kForward ? EstimatedMode::kForward : EstimatedMode::kBackward, &result);
    }
    if (has[0] && has[1] && averages_exactly(best_vector_[0], best_vector_[1])) {
        const RdResult result = price_inter(kInterpolated, best_vector_[0], best_vector_[1], kInterpolated);
        update_best(price(result, vector_bits(0) + vector_bits(1)), EstimatedMode::kInterpolated, &result);
    }
    intra_cost_ = price_intra();
    finish_decision();
}

void MotionEstimator::finish_decision() {
    const int intra = intra_cost_, searched = best_cost_, direct = direct_cost_, predicted = predictor_cost_;
    EstimatedMacroblock probe;
    if (std::min(searched, intra) < std::min(predicted, direct)) {
        if (intra <= searched) return set_decision(EstimatedMode::kIntra, {}, {}, kNoCost);
        probe.mode = best_mode_;
        const auto [forward, backward] = vectors_of(probe.directions(), best_vector_, direct_);
        return set_decision(best_mode_, forward, backward, searched);
    }
    if (direct < predicted) {
        if (direct_mode_ == EstimatedMode::kDirect) record_->inter = record_->direct;
        return set_decision(direct_mode_, direct_[0], direct_[1], direct);
    }
    probe.mode = predictor_mode_;
    const auto [forward, backward] = vectors_of(probe.directions(), predictor_vectors_, direct_);
    set_decision(predictor_mode_, forward, backward, predicted);
}

void MotionEstimator::decide() {
    if (!settings_.use_feedback) return decide_without_feedback();
    if (header_.type == PictureType::kB) return decide_b_by_feedback(settings_.fast_feedback);
    settings_.fast_feedback ? decide_p_by_fast_feedback() : decide_p_by_feedback();
}

void MotionEstimator::estimate_macroblock() {
    record_ = &decisions_[grid_.index()];
    current_ = make_current_block();
    *record_ = {};
    best_cost_ = predictor_cost_ = direct_cost_ = intra_cost_ = kNoCost;
    best_mode_ = EstimatedMode::kForward;
    const bool is_b = header_.type == PictureType::kB, is_field = header_.is_field();
    for (const int direction : {kForward, kBackward}) {
        best_vector_[direction] = direct_[direction] = {};
        if (direction == kForward || is_b) {
            // A field starts from the predictor of its dominant reference field.
            predictors_[direction] =
                is_field ? vectors_.field(direction, -1, false) : vectors_.progressive(direction, 0);
            predictions_[direction] = predictor_vectors_[direction] = predicted_vector(direction);
            predicted_opposite_[direction] = best_opposite_[direction] = predictors_[direction].opposite;
            non_dominant_[direction] = false;
        }
    }
    if (is_b) {
        const ColocatedMotion colocated = motion_.colocated(grid_.index(), grid_.y);
        for (const int direction : {kForward, kBackward}) {
            direct_[direction] = vectors_.direct(direction, colocated.vectors[0]);
            direct_opposite_[direction] = is_field && colocated.opposite;
        }
    }
    if (!check_predictors() && !check_direct()) {
        for (const int direction : {kForward, kBackward})
            if (direction == kForward || is_b) search(direction);
        estimate_average();
        estimate_intra_by_activity();
    }
    decide();
    if (settings_.four_vectors && !is_b && !is_field && record_->mode == EstimatedMode::kForward) estimate_blocks();
    // What the blocks of the macroblocks below and to the right compare with: each block's own cost where it has a
    // vector of its own, else a quarter of the macroblock's.
    if (!record_->four_vectors)
        record_->block_costs.fill(record_->is_intra() || record_->cost == kNoCost ? kNoCost : record_->cost / 4 + 1);
    if (!record_->is_skipped()) pricer_.commit(record_->is_intra() ? record_->intra : record_->inter);
    // Fields keep the code tables of their header.
    if (settings_.select_tables && !is_field) measure_tables();
}

void MotionEstimator::measure_tables() {
    const bool intra = record_->is_intra();
    if (!intra && (record_->mode != EstimatedMode::kForward || record_->four_vectors)) return;
    const Vector vector = record_->vectors[kForward];
    refer_to(Candidates::kSearched);
    const BlockSamples source = current_block();
    const BlockSamples predicted = intra ? source : prediction(kFromForward, vector, {}, true);
    for (int set = 0; set < kTableSets; ++set) {
        PictureHeader own = header_;
        own.cbptab = own.mvtab = set;
        own.transacfrm = own.transacfrm2 = std::min(set, 2);
        RdPricer pricer(sequence_, own, lambda_, settings_.chroma_cost);
        RdResult result;
        DcLevels levels;
        if (intra) {
            result = pricer.intra_macroblock(source, nullptr, nullptr, nullptr, levels);
        } else {
            result = pricer.inter_macroblock(source, predicted);
        }
        table_bits_[2][set] += result.bits;
        if (result.cbp) table_bits_[0][set] += pricer.pattern_bits(result.cbp);
        table_bits_[1][set] += intra ? pricer.intra_vector_bits(result.cbp != 0)
                                     : pricer.vector_bits(vector - prediction_for(kForward, vector), result.coded);
    }
}

std::array<int, 3> MotionEstimator::chosen_tables() const {
    std::array<int, 3> chosen{};
    for (int kind = 0; kind < 3; ++kind) {
        const int sets = kind == 2 ? 3 : kTableSets;
        for (int set = 0; set < sets; ++set)
            if (table_bits_[kind][set] <= table_bits_[kind][chosen[kind]]) chosen[kind] = set;
    }
    return chosen;
}

/// The median of four: the mean of the two middle values.
static int median4(int a, int b, int c, int d) {
    const int low = std::min(std::min(a, b), std::min(c, d)), high = std::max(std::max(a, b), std::max(c, d));
    return (a + b + c + d - low - high) / 2;
}

void MotionEstimator::estimate_blocks() {
    Macroblock& macroblock = grid_.current();
    macroblock.four_vectors = true;
    macroblock.vectors[kForward].fill(record_->vectors[kForward]);
    std::array<Vector, 4> vectors;
    std::array<int, 4> costs{};
    RdResult priced;
    int vector_bits = 0, block_pattern = 0;
    uint8_t intra_blocks = 0;
    // Without feedback the blocks take their predicted vectors where each is good enough.
    const bool predicted = check_block_predictors(vectors, costs);
    if (!predicted) macroblock.vectors[kForward].fill(record_->vectors[kForward]);
    for (block_ = 0; block_ < 4; ++block_) {
        current_ = make_current_block();
        predictors_[kForward] = vectors_.progressive(kForward, block_);
        predictions_[kForward] = predicted_vector(kForward);
        if (!predicted) {
            const int best_before = best_cost_;
            best_cost_ = kNoCost;
            search(kForward);
            vectors[block_] = best_vector_[kForward];
            costs[block_] = best_cost_;
            record_->block_costs[block_] = best_cost_;
            best_cost_ = best_before;
            if (costs[block_] == kNoCost) break;
            // A block that the flatness of its samples makes cheaper than its prediction error is coded as intra.
            if (!settings_.use_feedback) {
                const BlockSamples current = current_block();
                const int activity = block_cost(CostMetric::kSourceActivity, 8, current, current);
                if (activity < point_cost(kForward, CostMetric::kSatd, vectors[block_])) {
                    intra_blocks |= static_cast<uint8_t>(block_bit(block_));
                    vectors[block_] = {};
                    macroblock.intra |= static_cast<uint8_t>(block_bit(block_));
                    record_->block_costs[block_] = kNoCost;
                }
            }
        }
        macroblock.vectors[kForward][block_] = vectors[block_];
        if (!settings_.use_feedback) continue;
        const Vector vector = vectors[block_];
        const Plane<const uint8_t> source = pictures_.source[0];
        const BlockSamples prediction = block_prediction(kForward, vector);
        const RdResult result = pricer_.block(block_, false, &source.at(origin_x(), origin_y()), source.stride,
                                              prediction.samples[0], 16, 0, nullptr);
        priced += result;
        const Vector predicted = prediction_for(kForward, vector);
        vector_bits += pricer_.vector_bits(vector - predicted, result.coded) + predictors_[kForward].hybrid;
        block_pattern = block_pattern << 1 | (vector != predicted || result.coded);
    }
    const int blocks = block_;
    block_ = -1;
    current_ = make_current_block();
    predictors_[kForward] = vectors_.progressive(kForward, 0);
    bool better = false;
    if (blocks == 4) {
        if (settings_.use_feedback) {
            // The chroma follows the median of the four vectors (SMPTE 421M 8.3.5.4.2).
            const Vector chroma_of{median4(vectors[0].x, vectors[1].x, vectors[2].x, vectors[3].x),
                                   median4(vectors[0].y, vectors[1].y, vectors[2].y, vectors[3].y)};
            const BlockSamples chroma = prediction(kFromForward, chroma_of, {}, true);
            const BlockSamples source = current_block();
            for (int plane = 1; plane < 3; ++plane)
                priced += pricer_.block(3 + plane, false, source.samples[plane], source.steps[plane],
                                        chroma.samples[plane], chroma.steps[plane], 0, nullptr);
            pricer_.add_header_bits(priced, kHeaderForward);
            // MVTYPEMB and the pattern of blocks that send a vector (4MVBP, SMPTE 421M 7.1.3.9).
            const int pattern_bits = four_vector_pattern_codes(header_.four_mvbptab)[block_pattern].length;
            const int price = truncated((priced.bits + vector_bits + 2 + pattern_bits) * lambda_ + priced.distortion);
            better = price < record_->cost;
            if (better) record_->cost = price;
        } else {
            const int64_t sum = int64_t{costs[0]} + costs[1] + costs[2] + costs[3];
            better = sum < record_->cost;
            if (better) record_->cost = static_cast<int>(sum);
        }
    }
    record_->four_vectors = better;
    if (better) {
        record_->block_vectors = vectors;
        record_->intra_blocks = intra_blocks;
    } else {
        macroblock.four_vectors = false;
        macroblock.intra = 0;
    }
}

bool MotionEstimator::check_block_predictors(std::array<Vector, 4>& vectors, std::array<int, 4>& costs) {
    if (!settings_.use_predictors || settings_.use_feedback) return false;
    Macroblock& macroblock = grid_.current();
    macroblock.four_vectors = true;
    const auto metric = static_cast<CostMetric>(settings_.predictor_metric);
    // Each block's predictor follows from the vectors of the blocks before it, here their predictors.
    for (block_ = 0; block_ < 4; ++block_) {
        current_ = make_current_block();
        predictors_[kForward] = vectors_.progressive(kForward, block_);
        vectors[block_] = predicted_vector(kForward);
        costs[block_] = point_cost(kForward, metric, vectors[block_]);
        if (costs[block_] >= threshold_ / 4) break;
        macroblock.vectors[kForward][block_] = vectors[block_];
    }
    const bool good_enough = block_ == 4;
    block_ = -1;
    current_ = make_current_block();
    return good_enough;
}

void MotionEstimator::update_models(CostModels& models, std::span<const CodedMacroblock> coded,
                                    const std::array<Plane<const uint8_t>, 3>& reconstruction) const {
    if (header_.is_intra()) return;
    const bool fast = settings_.fast_feedback;
    std::array<std::vector<int>, kModelCount> x, y;
    for (int index = 0; index < std::ssize(decisions_) && index < std::ssize(coded); ++index) {
        const EstimatedMacroblock& decision = decisions_[index];
        const int column = index % grid_.width, row = index / grid_.width;
        // The error that the prices measure: with the chroma where the chroma counts.
        int64_t error = 0;
        for (int plane = 0; plane < (settings_.chroma_cost ? 3 : 1); ++plane) {
            const int size = plane ? 8 : 16;
            const Plane<const uint8_t> source = pictures_.source[plane], decoded = reconstruction[plane];
            error += block_metric_table<uint8_t>()
                         .of(size, size)
                         .ssd(&source.at(size * column, size * row), source.stride,
                              &decoded.at(size * column, size * row), decoded.stride);
        }
        const auto squared = static_cast<int>(std::min<int64_t>(error, kNoCost));
        const int bits = coded[index].bits, vector_bits = coded[index].vector_bits;
        const auto add = [&](ModelRole role, int64_t from, double to) {
            x[role].push_back(static_cast<int>(std::clamp<int64_t>(from, 0, kNoCost)));
            y[role].push_back(static_cast<int>(std::clamp(to, 0.0, static_cast<double>(kNoCost))));
        };
        const double inter_cost = (bits - vector_bits) * lambda_ + squared;
        if (decision.mode == EstimatedMode::kForward) {
            if (fast) {
                add(kInterDistortion, decision.satd, inter_cost);
                add(kVectorBits,
                    std::abs(decision.vectors[0].x - decision.prediction.x) +
                        std::abs(decision.vectors[0].y - decision.prediction.y),
                    vector_bits);
            } else {
                add(kInterDistortion, decision.inter.distortion, squared);
                add(kInterBits, decision.inter.bits, bits - vector_bits);
            }
            add(kSadCost, decision.sad, inter_cost);
        } else if (decision.is_intra()) {
            if (fast) {
                add(kIntraDistortion, decision.source_satd, bits * lambda_ + squared);
            } else {
                add(kIntraDistortion, decision.intra.distortion, squared);
                add(kIntraBits, decision.intra.bits, bits);
            }
        }
    }
    for (const ModelRole role : {kInterDistortion, kInterBits, kSadCost, kVectorBits, kIntraDistortion, kIntraBits})
        models[role].update(model_row_, x[role], y[role]);
}

VectorMode choose_vector_mode(const Sequence& sequence, const PictureHeader& header, EstimatorSettings settings,
                              const EstimatorPictures& pictures) {
    // Both trials search fast and decide by their differences alone.
    settings.speed = 100;
    settings.use_feedback = false;
    int64_t costs[2];
    constexpr VectorMode kModes[2] = {VectorMode::kHalfSampleBilinear, VectorMode::kQuarterSample};
    for (int trial = 0; trial < 2; ++trial) {
        PictureHeader own = header;
        own.mvmode = kModes[trial];
        MotionCompensation motion(sequence, own, *pictures.references);
        MotionEstimator estimator(sequence, own, settings, pictures, motion);
        estimator.estimate();
        costs[trial] = estimator.trial_cost();
    }
    return costs[1] < costs[0] ? kModes[1] : kModes[0];
}

void MotionEstimator::estimate() {
    for (grid_.y = 0; grid_.y < grid_.height; ++grid_.y) {
        for (grid_.x = 0; grid_.x < grid_.width; ++grid_.x) {
            estimate_macroblock();
            Macroblock& macroblock = grid_.current();
            macroblock = {};
            if (record_->is_intra()) {
                macroblock.intra = kAllBlocks;
                continue;
            }
            for (const int direction : {kForward, kBackward}) {
                macroblock.vectors[direction].fill(record_->vectors[direction]);
                macroblock.opposite[direction] = record_->opposite[direction] ? kLumaBlocks : 0;
            }
            if (record_->four_vectors) {
                std::ranges::copy(record_->block_vectors, macroblock.vectors[kForward].begin());
                macroblock.intra = record_->intra_blocks;
            }
            macroblock.four_vectors = record_->four_vectors;
            macroblock.prediction = static_cast<Prediction>(record_->directions());
        }
    }
}

}  // namespace kvx::vc1
