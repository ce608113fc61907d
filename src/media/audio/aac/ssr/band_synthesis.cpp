/*
 * Turns the spectrum of a frame back into samples, band by band. Each band is transformed and
 * windowed, has its gain changes compensated, and is overlapped with the tail of the frame before;
 * the polyphase filter then merges the bands. Tails and compensators persist from call to call, so
 * one object must serve one channel, with its frames in order.
 */
#include "media/audio/aac/ssr/band_synthesis.h"

#include <algorithm>

#include "media/audio/windows.h"

namespace kvx::aac::ssr {
namespace {

/// The rising halves of the windows of one shape.
struct Slopes {
    explicit Slopes(WindowShape shape) {
        if (shape == WindowShape::kSine) {
            make_sine_window(long_slope);
            make_sine_window(short_slope);
        } else {
            make_kbd_window(long_slope, kLongAlpha);
            make_kbd_window(short_slope, kShortAlpha);
        }
        // Zeros, the short slope, then ones: the side of a long window that faces short ones. The
        // zeros come from the member's initializer.
        std::fill(std::ranges::copy(short_slope, &transition[kFlatLength]).out, transition.data() + kBandLength, 1.0f);
    }

    static const Slopes& of(WindowShape shape) {
        // Both shapes are built at the first call and shared from then on.
        static const Slopes sine(WindowShape::kSine), kaiser_bessel(WindowShape::kKaiserBessel);
        return shape == WindowShape::kSine ? sine : kaiser_bessel;
    }

    BandFrame long_slope;
    std::array<float, kShortBandLength> short_slope;
    BandFrame transition{};
};

/// Transforms one band of the window that starts at `lines`. The polyphase filter mirrors the odd bands.
template <size_t Length>
void transform(const float* lines, int band, const std::array<float, Length>& left_slope,
               const std::array<float, Length>& right_slope, float* block) {
    static const MdctSpec spec(2 * Length);
    // The lines of a window lie band after band. The transform works in place, turning Length
    // lines into 2 * Length samples, so `block` needs room for these.
    std::copy_n(lines + band * Length, Length, block);
    if (band % 2 == 1) std::reverse(block, block + Length);
    mdct_inverse_f32(block, block, spec);
    for (size_t i = 0; i < Length; ++i) {
        block[i] *= left_slope[i];
        // The right slope is applied backwards from the end, so it falls.
        block[2 * Length - 1 - i] *= right_slope[i];
    }
}

BandBlock aac_ssr_imdct_band(const Frame& spectrum, int band, WindowChoice window) {
    const Slopes& previous = Slopes::of(window.previous_shape);
    const Slopes& current = Slopes::of(window.shape);
    BandBlock block;
    // A left half takes the shape of the window before it, because aliasing cancels only if both
    // overlapping halves share a slope. Among short windows, only the first borders on the
    // previous frame.
    if (window.sequence == WindowSequence::kEightShort) {
        for (int w = 0; w < kShortWindows; ++w)
            transform(&spectrum[w * kShortLength], band, (w == 0 ? previous : current).short_slope, current.short_slope,
                      &block[2 * kShortBandLength * w]);
    } else {
        transform(spectrum.data(), band,
                  window.sequence == WindowSequence::kLongStop ? previous.transition : previous.long_slope,
                  window.sequence == WindowSequence::kLongStart ? current.transition : current.long_slope,
                  block.data());
    }
    return block;
}

/// Adds the short windows up where they lie in a long one.
BandBlock overlap_short_windows(const BandBlock& windows) {
    // Neighbours overlap by half, so the block must start at zero for the sums.
    BandBlock block{};
    for (int w = 0; w < kShortWindows; ++w)
        for (int j = 0; j < 2 * kShortBandLength; ++j)
            block[kFlatLength + kShortBandLength * w + j] += windows[2 * kShortBandLength * w + j];
    return block;
}

}  // namespace

void BandSynthesis::aac_ssr_filter_bank(const Frame& spectrum, WindowChoice window, const GainControlData& gains,
                                        Frame& samples) {
    std::array<BandFrame, kBands> bands;
    for (int band = 0; band < kBands; ++band) {
        BandBlock block = aac_ssr_imdct_band(spectrum, band, window);
        // This has to precede the overlap, while the short windows still lie one after another and
        // don't yet share samples.
        compensators_[band].compensate(gains[band], window.sequence, block);
        if (window.sequence == WindowSequence::kEightShort) block = overlap_short_windows(block);
        for (int j = 0; j < kBandLength; ++j) {
            bands[band][j] = overlaps_[band][j] + block[j];
            // The second half waits here until the next frame's first half is added to it.
            overlaps_[band][j] = block[kBandLength + j];
        }
    }
    polyphase_.merge(bands, samples);
}

}  // namespace kvx::aac::ssr
