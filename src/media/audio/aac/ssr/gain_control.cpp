/*
 * Reads the gain curves of the upper bands from the bitstream and divides a band's windowed
 * transform output by them. Parsing gives each band and window a list of points, render() turns
 * such a list into one factor per sample, and compensate() walks the windows of the sequence. The
 * final curve of a block stays in last_curve_ for the start of the next one, so a compensator must
 * serve a single band and see its blocks in order.
 */
#include "media/audio/aac/ssr/gain_control.h"

#include <algorithm>
#include <cmath>

namespace kvx::aac::ssr {
namespace {

constexpr int kRampLength = 8;
constexpr int kUnityLevelCode = 4;

/// The width of aloccode in each window of each sequence; 0 where there is no window.
constexpr int kLocationBits[][kShortWindows] = {{5}, {4, 2}, {2, 2, 2, 2, 2, 2, 2, 2}, {4, 5}};

}  // namespace

GainControlData aac_parse_gain_control_data(BitReader& bits, WindowSequence sequence) {
    GainControlData data;
    const int* location_bits = kLocationBits[static_cast<int>(sequence)];
    const int max_band = bits.read(2);
    // Band 0 is never sent, so its curves stay empty, which render() turns into a gain of 1
    // throughout.
    for (int band = 1; band <= max_band; ++band) {
        for (int window = 0; window < kShortWindows && location_bits[window] > 0; ++window) {
            data[band][window].points.resize(bits.read(3));
            for (GainCurve::Point& point : data[band][window].points) {
                point.exponent = static_cast<int>(bits.read(4)) - kUnityLevelCode;
                point.location = kRampLength * bits.read(location_bits[window]);
            }
        }
    }
    return data;
}

float GainCurve::first_level() const {
    return points.empty() ? 1 : std::ldexp(1.0f, points.front().exponent);
}

void GainCurve::render(std::span<float> gains) const {
    std::ranges::fill(gains, first_level());
    // Each point rewrites everything from its location to the end, so a later point overrides an
    // earlier one. A sole point with exponent 2 at location 16 gives 4 up to sample 16, 2 at
    // sample 20 and 1 from sample 24 on.
    for (size_t m = 0; m < points.size(); ++m) {
        const auto [from, location] = points[m];
        const int to = m + 1 < points.size() ? points[m + 1].exponent : 0;
        for (int j = location; j < std::ssize(gains); ++j) {
            const int step = j - location;
            const float exponent = static_cast<float>(from * (kRampLength - step) + to * step) / kRampLength;
            gains[j] = step <= kRampLength ? std::exp2(exponent) : gains[j - 1];
        }
    }
}

void GainCompensator::compensate(const BandGains& gains, WindowSequence sequence, BandBlock& block) {
    const std::span curves(gains);
    switch (sequence) {
        case WindowSequence::kOnlyLong:
            return compensate_window(curves.first(1), {kBandLength, kBandLength}, block.data());
        case WindowSequence::kLongStart:
            return compensate_window(curves.first(2), {kBandLength, kFlatLength, kShortBandLength}, block.data());
        case WindowSequence::kLongStop:
            return compensate_window(curves.first(2), {kShortBandLength, kFlatLength, kBandLength},
                                     &block[kFlatLength]);
        case WindowSequence::kEightShort:
            for (int w = 0; w < kShortWindows; ++w)
                compensate_window(curves.subspan(w, 1), {kShortBandLength, kShortBandLength},
                                  &block[2 * kShortBandLength * w]);
    }
}

// Each stretch is raised by the first levels of all later curves, so that the gain is continuous.
void GainCompensator::compensate_window(std::span<const GainCurve> curves, std::initializer_list<int> lengths,
                                        float* window) {
    // There is one more length than there are curves: the first stretch takes the curve kept from
    // before, and the last curve is left in last_curve_ for the next call.
    for (const int length : lengths) {
        float level = 1;
        for (const GainCurve& later : curves) level *= later.first_level();
        for (int j = 0; j < length; ++j) *window++ /= level * last_curve_[j];
        if (curves.empty()) break;
        curves.front().render(last_curve_);
        curves = curves.subspan(1);
    }
}

}  // namespace kvx::aac::ssr
