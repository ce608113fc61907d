/*
 * Turns the two coded spectra of a joint-stereo granule into left and right, in place. Without
 * intensity coding, mid/side is rotated over all lines up to the common limit. With it, each band
 * is decided by itself: one that has a position takes both channels from the left spectrum, and
 * another is rotated if mid/side is on. The right channel's scalefactors serve as positions, so
 * both channels must have been read and requantised before.
 */
#include "media/audio/mpeg/decoder/joint_stereo.h"

#include <algorithm>

#include "media/audio/mpeg/layer3/hybrid_windows.h"
#include "primitives/audio/quantization.h"

namespace kvx::mpa {
namespace {

/// Of a band that is not intensity coded.
constexpr int kNoPosition = -1;
constexpr int kIllegalMpeg1Position = 7;

using Positions = std::array<int, kMaxBands>;

/// The right channel's scalefactors, read as positions.
Positions coded_positions(const GranuleChannel& right, bool lsf) {
    Positions positions{};
    int band = 0;
    for (int run = 0; run < 4; ++run) {
        // The illegal position of LSF is the highest value that the run's width can hold: 7 for
        // three bits, and 0 for a run without bits.
        const int illegal = lsf ? (1 << right.format.slen[run]) - 1 : kIllegalMpeg1Position;
        for (int i = 0; i < right.format.count[run]; ++i, ++band)
            positions[band] = right.scalefactors[band] == illegal ? kNoPosition : right.scalefactors[band];
    }
    return positions;
}

/// In each window, intensity coding begins above the last band in which the right channel has a signal.
Positions intensity_positions(const GranuleChannel& right, const Bands& bands, bool lsf) {
    Positions positions = coded_positions(right, lsf);
    const int count = static_cast<int>(bands.size()), windows = right.info.is_short() ? kShortWindows : 1;
    std::array<bool, kShortWindows> signal_above{};
    for (int b = count - 1; b >= 0; --b) {
        const Band& band = bands[b];
        const auto lines = std::span(right.spectrum).subspan(band.start, band.width);
        // The walk goes downwards, so a mixed block's long bands come after its short ones, and a
        // signal in any of the windows above rules them out.
        if (band.window == Band::kLong) signal_above[0] |= signal_above[1] || signal_above[2];
        bool& signal = signal_above[std::max(band.window, 0)];
        signal = signal || std::ranges::any_of(lines, [](float line) { return line != 0; });
        if (signal) {
            positions[b] = kNoPosition;
        } else if (b + windows < count && b + 2 * windows >= count) {
            // With 39 short bands, 33 to 35 hand their positions to 36 to 38.
            positions[b + windows] = positions[b];  // the highest band has no scalefactor of its own
        }
    }
    return positions;
}

struct Gains {
    float left;
    float right;
};

// In LSF an odd position weakens the left channel and an even one the right. Position 3 at scale 0
// gives gain(-2), about 0.71, for the left and 1 for the right; position 0 leaves both at 1.
Gains intensity_gains(int position, bool lsf, int intensity_scale) {
    if (lsf) {
        const float weaker = QuantizationTables::shared().gain(-((position + 1) / 2 << intensity_scale));
        return position % 2 ? Gains{weaker, 1} : Gains{1, weaker};
    }
    // tan(position * pi / 12) / (1 + tan(position * pi / 12))
    constexpr float kShares[] = {0, 0.21132487f, 0.36602540f, 0.5f, 0.63397460f, 0.78867513f, 1};
    // A scalefactor above 7 is not the illegal position and gets here; the cap keeps both indices
    // within the seven shares.
    const int limited = std::min(position, 6);
    return {kShares[limited], kShares[6 - limited]};
}

}  // namespace

void undo_joint_stereo(const FrameHeader& header, const BandTables& tables, GranuleChannel& left,
                       GranuleChannel& right) {
    const bool mid_side = header.mode_extension & kMidSideStereo;
    // Either output can have signal wherever one input has it, and synthesis leaves out subbands
    // beyond the limit.
    left.limit = right.limit = std::max(left.limit, right.limit);
    if (!(header.mode_extension & kIntensityStereo)) {
        if (mid_side) rotate_mid_side(left.spectrum, right.spectrum, 0, left.limit);
        return;
    }

    const Bands& bands = tables.bands(right.info);
    // Found for all bands before the loop, which overwrites the right spectrum searched here.
    const Positions positions = intensity_positions(right, bands, header.is_lsf());
    for (size_t b = 0; b < bands.size(); ++b) {
        if (positions[b] == kNoPosition) {
            if (mid_side) rotate_mid_side(left.spectrum, right.spectrum, bands[b].start, bands[b].end());
            continue;
        }
        const Gains gains = intensity_gains(positions[b], header.is_lsf(), right.info.scalefac_compress & 1);
        for (int i = bands[b].start; i < bands[b].end(); ++i) {
            // The right channel comes first, while the left line is still unscaled.
            right.spectrum[i] = left.spectrum[i] * gains.right;
            left.spectrum[i] *= gains.left;
        }
    }
}

}  // namespace kvx::mpa
