/*
 * Turns a mapping from destination to source coordinates into a flat list of taps, a fixed number
 * per destination position. Area averaging goes through `plan_boxes`; the other kinds compute a
 * position, split it into a whole base and a fraction, and append the weights around it. Indices
 * are clamped as taps are appended, so edge samples repeat instead of being left out. The pixel
 * plans can then be spread over interleaved samples, where shorter tap lists are padded with zero
 * weights.
 */
#include "primitives/resize/axis_plan.h"

#include "primitives/resize/edge_blend.h"
#include "primitives/resize/weights.h"

namespace kvx::resize {
namespace {

/// Clamps before it converts: extreme factors give positions that no `int` holds.
int clamp_index(double index, int length) {
    return index > 0 ? static_cast<int>(std::min(index, length - 1.0)) : 0;
}

template <size_t Taps>
void append(AxisPlan& plan, double first_index, const std::array<double, Taps>& weights, int length) {
    plan.tap_count = Taps;
    for (size_t t = 0; t < Taps; ++t) plan.taps.push_back({clamp_index(first_index + t, length), weights[t]});
}

/// The taps around a position `fraction` beyond sample `base`.
void append_position(AxisPlan& plan, Interpolation kind, double base, double fraction, int length) {
    if (kind == Interpolation::kNearest) {
        append<1>(plan, base, {1}, length);
    } else if (kind == Interpolation::kLinear) {
        append<2>(plan, base, {1 - fraction, fraction}, length);
    } else if (kind == Interpolation::kLanczos) {
        append(plan, base - 2, lanczos_weights(static_cast<float>(fraction)), length);
    } else {
        append(plan, base - 1, cubic_weights(kind, static_cast<float>(fraction)), length);
    }
}

/// Near an edge the four taps stay inside the picture, and the position moves off their middle.
void append_sliding_cubic(AxisPlan& plan, double base, double fraction, int length) {
    // The taps run from `inner_base` - 1 to `inner_base` + 2, so the bounds keep them within 0 and
    // `length` - 1; below four pixels the bounds would cross.
    const double inner_base = std::clamp(base, 1.0, length - 3.0);
    // Measured from the second tap. With a length of 10, base 8 and fraction 0.25 give inner base
    // 7 and position 1.25; from base 9 on, it is exactly the last tap.
    const double position = base >= length - 1 ? 2 : base - inner_base + fraction;
    append(plan, inner_base - 1, lagrange_weights(static_cast<float>(position)), length);
}

double snap_to_whole(double value) {
    const double whole = std::round(value);
    return std::abs(value - whole) <= kPositionTolerance ? whole : value;
}

/// Adjacent boxes of `box_length` from `start` on. What lies beyond an end counts for the sample at that end.
AxisPlan plan_boxes(double start, double box_length, int count, int length) {
    start = snap_to_whole(start);
    box_length = snap_to_whole(box_length);
    // Neighbouring boxes compute their common border alike, so they neither overlap nor leave a
    // gap. Unsnapped, a rounding error just past a whole number would draw in another sample.
    const auto border = [&](int box) { return snap_to_whole(start + box * box_length); };
    const auto first_of = [&](int box) { return clamp_index(std::floor(border(box)), length); };
    const auto last_of = [&](int box) { return clamp_index(std::ceil(border(box + 1)) - 1, length); };

    AxisPlan plan{1, {}};
    // The widest box sets the tap count for all, so it must be known before any tap is stored.
    for (int box = 0; box < count; ++box) plan.tap_count = std::max(plan.tap_count, last_of(box) - first_of(box) + 1);
    for (int box = 0; box < count; ++box) {
        const int first = first_of(box), last = last_of(box);
        for (int i = first; i < first + plan.tap_count; ++i) {
            // Boxes of 1.5 over 3 samples weigh samples 0 and 1 by 1 and 0.5, then samples 1 and 2
            // by 0.5 and 1.
            const double covered = (i == last ? border(box + 1) : i + 1) - (i == first ? border(box) : i);
            plan.taps.push_back(i <= last ? Tap{i, covered} : Tap{last, 0});
        }
    }
    return plan;
}

// Needs at least one pixel tap, since the padding repeats the last index with weight 0.
void append_sample(AxisPlan& samples, std::span<const Tap> pixel_taps, int pixel_step, int channel) {
    for (const Tap& tap : pixel_taps) samples.taps.push_back({tap.index * pixel_step + channel, tap.weight});
    samples.taps.insert(samples.taps.end(), samples.tap_count - pixel_taps.size(), {samples.taps.back().index, 0});
}

}  // namespace

AxisPlan plan_axis(const CentreMapping& mapping, Interpolation kind) {
    const auto [length, step, offset, first, count] = mapping;
    if (kind == Interpolation::kSuper) return plan_boxes(first * step + offset, step, count, length);

    // A centre on the border between two source pixels takes the earlier one as its nearest.
    const double bias = kind == Interpolation::kNearest ? kEdgeTolerance : 0.5;
    AxisPlan plan;
    for (int i = first; i < first + count; ++i) {
        // With step 2 and no offset, pixel 0 of a linear plan lies at 0.5, halfway between samples
        // 0 and 1. The limits keep the base finite, and a NaN ends up at -1.
        const double position = std::fmin(std::fmax((i + 0.5) * step - bias + offset, -1), length);
        const double base = std::floor(position);
        append_position(plan, kind, base, position - base, length);
    }
    return plan;
}

AxisPlan plan_axis(const CornerMapping& mapping, Interpolation kind) {
    const auto [length, region_start, region_length, factor, count] = mapping;
    if (kind == Interpolation::kSuper) {
        AxisPlan plan = plan_boxes(0, 1 / factor, count, region_length);
        // The boxes were clamped to the region, not the picture, so they are moved into place only
        // now.
        for (Tap& tap : plan.taps) tap.index += region_start;
        return plan;
    }

    const bool nearest = kind == Interpolation::kNearest;
    const double span = region_length * factor;
    // Four pixels at factor 2 give a step of 3/7, so destination pixel 7 lands on source pixel 3.
    // A span of 1 or less would make the divisor zero or negative.
    const double step = nearest ? 1 / factor : span > 1 ? (region_length - 1) / (span - 1) : 0;
    double position = nearest ? step / 2 : 0;
    AxisPlan plan;
    for (int i = 0; i < count; ++i, position += step) {
        // The summed steps may fall just short of a whole number; the tolerance still takes that
        // number as base, leaving a tiny negative fraction.
        const double whole = std::floor(position + kPositionTolerance);
        if (kind == Interpolation::kCubic) {
            append_sliding_cubic(plan, region_start + whole, position - whole, length);
        } else {
            append_position(plan, kind, region_start + whole, position - whole, length);
        }
    }
    return plan;
}

AxisPlan plan_samples(const AxisPlan& pixels, int pixel_step) {
    AxisPlan samples{pixels.tap_count, {}};
    samples.taps.reserve(pixels.taps.size() * pixel_step);
    for (int x = 0; x < pixels.size(); ++x)
        for (int channel = 0; channel < pixel_step; ++channel)
            append_sample(samples, pixels.at(x), pixel_step, channel);
    return samples;
}

// Luma sits at every second byte position, Cb and Cr at 1 and 3 of each four. Destination pixel 5
// takes Cr of pair 2, where a chroma tap at index 2 becomes sample 11.
AxisPlan plan_packed422_samples(const AxisPlan& luma, const AxisPlan& chroma) {
    AxisPlan samples{std::max(luma.tap_count, chroma.tap_count), {}};
    for (int x = 0; x < luma.size(); ++x) {
        append_sample(samples, luma.at(x), 2, 0);
        append_sample(samples, chroma.at(x / 2), 4, x % 2 ? 3 : 1);
    }
    return samples;
}

}  // namespace kvx::resize
