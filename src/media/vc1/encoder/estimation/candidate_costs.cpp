// What a candidate vector predicts and how far that lies from the source: the luma and chroma of a macroblock or a
// luma block from a reference frame or field, interpolated as a decoder does it (SMPTE 421M 8.3.6, 10), and the
// metric of the difference.
#include "media/vc1/encoder/estimation/motion_estimator.h"

#include "primitives/video/prediction/bounded_interpolation.h"

namespace kvx::vc1 {

// Compares two orders of rounding each chroma component: truncating to an even value and then
// adding the half line, or adding it first and rounding the sum. True means both orders give the
// same vector. With averaged false and half_line 0 they agree for every input, since both drop the
// odd quarter sample toward zero.
bool is_fast_chroma_exact(Vector luma, int half_line, bool averaged) {
    // FASTUVMC rounds the chroma vector toward zero (SMPTE 421M 10).
    const auto derived = [](int component) { return (component + ((component & 3) == 3)) >> 1; };
    // Moves an odd value to an even one: toward zero for a single prediction, away from zero for
    // an averaged one. So 3 becomes 2 or 4, and -3 becomes -2 or -4.
    const auto rounded = [averaged](int chroma) {
        if (!(chroma & 1)) return chroma;
        return averaged ? chroma + (chroma < 0 ? -1 : 1) : chroma - (chroma < 0 ? -1 : 1);
    };
    // The two orders part when the offset carries an odd value across zero. A luma y of 2 derives
    // chroma 1; with half_line -2 the left side is 0 - 2 = -2, but rounded(-1) is 0, so the vector
    // fails. An averaged odd component fails even with offset 0: 1 gives 0 on the left and 2 on
    // the right.
    const auto same_either_way = [&](int component, int offset) {
        const int chroma = derived(component);
        return chroma / 2 * 2 + offset == rounded(chroma + offset);
    };
    return same_either_way(luma.x, 0) && same_either_way(luma.y, half_line);
}

// The half line is -2 quarter samples for parity 0 and +2 for parity 1, and 0 unless opposite is
// set. point_cost turns a false result into kNoCost, which rules the vector out.
bool MotionEstimator::is_chroma_exact(Vector luma, bool opposite, bool averaged) const {
    if (!sequence_.fastuvmc || !header_.is_field()) return true;
    // The backward vector of an averaged prediction is rounded before the half line is added.
    return is_fast_chroma_exact(luma, opposite && !averaged ? 4 * header_.parity() - 2 : 0, averaged);
}

// With a luma block selected, the chroma pointers stay unset and chroma is false, so a metric must
// not read those planes. The pointers lead into the source picture itself, with its strides as
// steps; nothing is copied.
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
    // Halves with three quarters rounded up: 2 gives 1, 3 gives 2, 5 gives 2 and -1 gives 0.
    // is_fast_chroma_exact derives its chroma by the same rule, so the two have to change
    // together.
    static constexpr int kRounding[4] = {0, 0, 0, 1};
    const auto component = [&](int value) {
        int chroma = (value + kRounding[value & 3]) >> 1;
        // An odd result moves one step toward zero, 3 to 2 and -1 to 0, which leaves whole and
        // half sample positions.
        if (sequence_.fastuvmc && (chroma & 1)) chroma += chroma > 0 ? -1 : 1;
        return chroma;
    };
    return {component(luma.x), component(luma.y)};
}

// Gathers one parity's lines into a picture of half the height, so that a field can be
// interpolated from consecutive rows. An odd height is rounded down first and at least one line is
// kept: height 5 gives 2 lines, height 1 gives 1.
PaddedPicture field_with_borders(const PaddedPicture& frame, int parity, int width, int height) {
    // Decoders repeat a field's own last line below it.
    PaddedPicture field({width, std::max(height & ~1, 2) / 2, 64});
    for (int plane = 0; plane < PaddedPicture::kPlaneCount; ++plane) {
        const Plane<const uint8_t> from = frame.plane(plane).field(parity);
        const Plane<uint8_t> to = field.plane(plane);
        for (int y = 0; y < to.height; ++y) std::copy_n(from.row(std::min(y, from.height - 1)), to.width, to.row(y));
    }
    // Borders are built from the edge samples, so this has to follow the copy.
    field.extend_borders();
    return field;
}

void MotionEstimator::interpolate_field(int direction, int plane, Vector vector, uint8_t* target, int step) {
    const int size = plane ? 8 : 16;
    const Vector located = vector + lattice(direction);
    const Plane<const uint8_t> samples = pictures_.reference_fields[direction][opposite_[direction]]->plane(plane);
    // The shift floors and the mask yields 0 to 3, so whole part and fraction agree for negative
    // positions too: -1 is sample -1 plus three quarters. A division that truncates would start at
    // sample 0 with the wrong phase.
    const InterpolationBlock block{&samples.at(size * grid_.x + (located.x >> 2), size * grid_.y + (located.y >> 2)),
                                   samples.stride,
                                   target,
                                   step,
                                   located.x & 3,
                                   located.y & 3,
                                   size,
                                   size,
                                   header_.rndctrl};
    // Chroma is bilinear in every vector mode; luma is bilinear in the half-sample bilinear mode
    // and bicubic in the others.
    plane || header_.mvmode == VectorMode::kHalfSampleBilinear ? kernels_.interpolate_bilinear(block)
                                                               : kernels_.interpolate_bicubic(block);
}

void MotionEstimator::predict_luma(int direction, Vector vector) {
    uint8_t* const target = predicted_[direction];
    // Comes before the branches so that the field path also gets the reduced vector.
    if (settings_.luma_interpolation == LumaInterpolation::kWholeSamples) vector = whole(vector);
    if (header_.is_field()) return interpolate_field(direction, 0, vector, target, 16);
    // The bounded kernel takes the plane's start, the size in whole macroblocks and the block's
    // absolute position separately, because it needs them to clamp coordinates at the picture's
    // edges.
    if (settings_.luma_interpolation == LumaInterpolation::kEdgeClamped) {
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

// Each buffer holds 256 luma samples, then 64 of each chroma plane, 384 in all. The result points
// into these buffers, so it must be used before a later call overwrites them.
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
        // Chroma is added on demand: a vector first priced by luma alone and then with chroma
        // keeps its luma and gains the two chroma planes.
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
    // The average goes to a third buffer, so both single predictions stay valid for later
    // candidates. Halves round up: 3 and 4 give (3 + 4 + 1) >> 1 = 4.
    if (directions == kInterpolated) {
        for (int i = 0; i < (chroma ? 384 : 256); ++i)
            predicted_[2][i] = static_cast<uint8_t>((predicted_[0][i] + predicted_[1][i] + 1) >> 1);
        source = 2;
    }
    return {{predicted_[source], predicted_[source] + 256, predicted_[source] + 320}, {16, 8, 8}, chroma};
}

BlockSamples MotionEstimator::block_prediction(int direction, Vector vector) {
    uint8_t* const target = predicted_[direction];
    // The 8x8 block overwrites the start of the buffer that prediction reuses. Without this reset,
    // a later macroblock candidate with the held vector would be served the block's samples.
    held_[direction] = {};
    if (settings_.luma_interpolation == LumaInterpolation::kWholeSamples) vector = whole(vector);
    motion_.predict_luma(direction, false, origin_x(), origin_y(), vector, {target, 16, 8, 8});
    return {{target}, {16}, false};
}

int MotionEstimator::point_cost(int direction, CostMetric metric, Vector vector) {
    if (!is_allowed(vector)) return kNoCost;
    const BlockSamples current = current_block();
    const int size = block_size();
    // The source is measured against itself, so an allowed vector has no influence on these two
    // metrics.
    if (metric == CostMetric::kSourceActivity || metric == CostMetric::kSourceActivityAc)
        return block_cost(metric, size, current, current);
    if (!is_chroma_exact(vector, opposite_[direction], false)) return kNoCost;
    const bool chroma = metric == CostMetric::kSsd && settings_.chroma_cost && block_ < 0;
    // A whole-sample position needs no interpolation, so the reference is read in place and the
    // held predictions stay untouched. Chroma closes this shortcut, because its halved vector may
    // still fall between samples.
    if ((is_whole(vector) || settings_.luma_interpolation == LumaInterpolation::kWholeSamples) && !chroma &&
        !header_.is_field()) {
        const Plane<const uint8_t> luma = pictures_.references->of(header_, direction, false).frame->picture.plane(0);
        const BlockSamples reference{{&luma.at(origin_x() + (vector.x >> 2), origin_y() + (vector.y >> 2))},
                                     {luma.stride}};
        return block_cost(metric, size, current, reference);
    }
    if (header_.is_field() && !chroma) {
        // Whole samples of the field's reference field in place.
        const Vector located = vector + lattice(direction);
        // The shifted position decides, not the vector alone, since that is where the samples are
        // read.
        if (is_whole(located) || settings_.luma_interpolation == LumaInterpolation::kWholeSamples) {
            const Plane<const uint8_t> luma = pictures_.reference_fields[direction][opposite_[direction]]->plane(0);
            return block_cost(
                metric, size, current,
                {{&luma.at(origin_x() + (located.x >> 2), origin_y() + (located.y >> 2))}, {luma.stride}});
        }
    }
    if (block_ >= 0) return block_cost(metric, size, current, block_prediction(direction, vector));
    // The vector is passed twice because prediction reads just the one whose direction is
    // selected.
    return block_cost(metric, 16, current,
                      prediction(direction == kForward ? kFromForward : kFromBackward, vector, vector, chroma));
}

// The size is fixed at 16 and prediction works at the macroblock's position, so this prices whole
// macroblocks, not a selected luma block. One vector that is not allowed, or a pair that does not
// average exactly, gives kNoCost.
int MotionEstimator::average_cost(CostMetric metric, Vector forward, Vector backward) {
    if (!is_allowed(forward) || !is_allowed(backward) || !averages_exactly(forward, backward)) return kNoCost;
    const bool chroma = metric == CostMetric::kSsd && settings_.chroma_cost;
    return block_cost(metric, 16, current_block(), prediction(kInterpolated, forward, backward, chroma));
}

}  // namespace kvx::vc1
