/*
 * Corrects a coupling coordinate for the speakers in use. A table tells what share of the sent
 * correction a coded channel needs in a given speaker configuration. The result is moved by the
 * difference between the shares of the configuration the encoder aimed at and of the actual
 * output, so it stays as sent when the two are equal.
 */
#include "media/audio/ac3/coordinate_adjustment.h"

#include <algorithm>
#include <cmath>

namespace kvx::ac3 {
namespace {

/// The surmixlev that drops the surround channels from a downmix.
constexpr int kSurroundsDropped = 2;

/// How much of the correction applies to the coded channels that are marked in `channels` (bit 0 for the first).
struct Share {
    int channels;
    float share;
};

// Found by the speaker configuration together with the stream's acmod; surmixlev then picks one of
// the two shares.
struct Row {
    int configuration;
    int acmod;
    Share with_surrounds;
    Share without_surrounds;
};

// A pair without a row needs no correction, and neither does an empty share, whose channel bits
// are all zero.
constexpr Row kShares[] = {
    {0, 3, {0x07, 0.611282f}, {0x07, 0.611282f}},
    {0, 4, {0x07, 0.633795f}, {0x07, 0.958144f}},
    {0, 5, {0x0F, 0.805288f}, {0x0F, 0.98448f}},
    {0, 6, {0x0F, 0.811531f}, {0x0F, 1}},
    {0, 7, {0x1F, 0.889881f}, {0x1F, 1}},
    {1, 2, {0x03, 1}, {0x03, 1}},
    {1, 3, {0x07, 1}, {0x07, 1}},
    {1, 4, {0x07, 1}, {0x07, 1}},
    {1, 5, {0x0F, 1}, {0x0F, 1}},
    {1, 6, {0x0F, 1}, {0x0F, 1}},
    {1, 7, {0x1F, 1}, {0x1F, 1}},
    {2, 3, {0x07, 0.577852f}, {0x07, 0.577852f}},
    {2, 4, {0x07, 0.511944f}, {}},
    {2, 5, {0x0F, 0.731344f}, {0x0F, 0.577852f}},
    {2, 6, {0x0F, 0.474093f}, {}},
    {2, 7, {0x1F, 0.670906f}, {0x1F, 0.577852f}},
    {3, 4, {0x07, 0.511944f}, {}},
    {3, 5, {0x0D, 0.404238f}, {}},
    {3, 6, {0x0F, 0.474093f}, {}},
    {3, 7, {0x1D, 0.408953f}, {}},
    {4, 3, {0x07, 0.577852f}, {0x07, 0.577852f}},
    {4, 5, {0x07, 0.472722f}, {0x07, 0.577852f}},
    {4, 6, {0x0C, 0.525907f}, {0x0C, 1}},
    {4, 7, {0x1F, 0.432121f}, {0x1F, 0.607919f}},
    {5, 6, {0x0C, 0.525907f}, {0x0C, 1}},
    {5, 7, {0x18, 0.453469f}, {0x18, 0.637986f}},
    {6, 3, {0x07, 0.577852f}, {0x07, 0.577852f}},
    {6, 5, {0x07, 0.472722f}, {0x07, 0.577852f}},
    {6, 7, {0x07, 0.410774f}, {0x07, 0.577852f}},
};

float share_of(int configuration, const BitStreamInfo& bsi, int channel) {
    for (const Row& row : kShares) {
        if (row.configuration != configuration || row.acmod != bsi.acmod) continue;
        const Share& entry = bsi.surmixlev == kSurroundsDropped ? row.without_surrounds : row.with_surrounds;
        // In 0x0D bits 0, 2 and 3 are set, so the second coded channel gets no correction.
        return entry.channels >> channel & 1 ? entry.share : 0;
    }
    return 0;
}

}  // namespace

float adjusted_coordinate(const AudioBlock& block, const BitStreamInfo& bsi, int output_mode, int channel,
                          int subband) {
    const float coordinate = block.channels[channel].coordinates[subband];
    const float quarter_octaves = block.coupling.adjustments[subband];
    if (quarter_octaves == 0) return coordinate;
    const auto steps = [&](int configuration) {
        // Rounded to whole quarter octaves for each configuration before the subtraction; rounding
        // the difference instead could give another step.
        return std::round(quarter_octaves * share_of(configuration, bsi, channel));
    };
    // With acmod 2, an adjustment of 4 and target configuration 1, the target has 4 steps and
    // output mode 2, lacking a row, has 0: the coordinate doubles. The limit of 8 applies just to
    // corrected coordinates.
    return std::clamp(coordinate * std::exp2((steps(block.coupling.target_configuration) - steps(output_mode)) / 4),
                      -8.0f, 8.0f);
}

}  // namespace kvx::ac3
