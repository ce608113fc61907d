/*
 * Turns frames of 1024 samples into MDCT spectra and back, through one long window or eight short
 * ones. The constructor builds the window slopes, and the transforms only read them. A frame's
 * rising half follows the previous frame's shape and its falling half its own, so that the slopes
 * of neighbouring frames match where they overlap. The inverse leaves its second half in the
 * caller's overlap frame, so the frames of a channel must come in stream order with the same
 * overlap. The forward direction gets both halves as arguments and keeps nothing.
 */
#include "media/audio/aac/filter_bank.h"

#include <algorithm>

#include "media/audio/windows.h"
#include "primitives/signal/overlap_add.h"

namespace kvx::aac {
namespace {

/// Where the first short window, and the slope of a transition window, begin.
constexpr int kShortStart = (kFrameLength - kShortLength) / 2;

using LongBlock = std::array<float, 2 * kFrameLength>;
using ShortBlock = std::array<float, 2 * kShortLength>;

// The product must not overlap either factor, as `__restrict` promises the compiler.
template <int Length>
void multiply(const float* a, const float* b, float* __restrict product) {
    for (int i = 0; i < Length; ++i) product[i] = a[i] * b[i];
}

template <int Length>
void multiply_add(const float* a, const float* b, const float* addend, float* __restrict sum) {
    for (int i = 0; i < Length; ++i) sum[i] = a[i] * b[i] + addend[i];
}

}  // namespace

// Built on the first call; the language makes concurrent first calls wait for the constructor to
// finish.
const AACFilterBank& AACFilterBank::shared() {
    static const AACFilterBank bank;
    return bank;
}

AACFilterBank::AACFilterBank() {
    // This order must match the values of WindowShape, by which slopes() indexes.
    auto& [sine, kaiser_bessel] = slopes_;
    make_sine_window(sine.long_slope.rising);
    make_sine_window(sine.short_slope.rising);
    make_kbd_window(kaiser_bessel.long_slope.rising, kLongAlpha);
    make_kbd_window(kaiser_bessel.short_slope.rising, kShortAlpha);

    const auto mirror = [](auto& slope) { std::ranges::reverse_copy(slope.rising, slope.falling.begin()); };
    for (Slopes& shape : slopes_) {
        Frame& transition = shape.transition.rising;
        // The first 448 values stay zero from the initialiser of `slopes_`, 448 to 575 take the
        // short slope, and the rest become one.
        const auto flat_part = std::ranges::copy(shape.short_slope.rising, transition.begin() + kShortStart).out;
        std::fill(flat_part, transition.end(), 1.0f);
        // Mirroring comes last, since it needs the finished rising halves.
        mirror(shape.long_slope);
        mirror(shape.short_slope);
        mirror(shape.transition);
    }
}

// A stop frame follows short windows, so its rising half must overlap with a short slope rather
// than a long one.
const Frame& AACFilterBank::long_rising(WindowChoice window) const {
    const Slopes& shape = slopes(window.previous_shape);
    return window.sequence == WindowSequence::kLongStop ? shape.transition.rising : shape.long_slope.rising;
}

const Frame& AACFilterBank::long_falling(WindowChoice window) const {
    const Slopes& shape = slopes(window.shape);
    return window.sequence == WindowSequence::kLongStart ? shape.transition.falling : shape.long_slope.falling;
}

// Window 0 overlaps the last window of the frame before and takes that frame's shape; the later
// ones overlap within this frame.
const float* AACFilterBank::short_rising(WindowChoice window, int index) const {
    return slopes(index == 0 ? window.previous_shape : window.shape).short_slope.rising.data();
}

void AACFilterBank::inverse(const Frame& spectrum, WindowChoice window, Frame& overlap, Frame& samples) const {
    if (window.sequence == WindowSequence::kEightShort) return inverse_short(spectrum, window, overlap, samples);

    alignas(32) LongBlock block;
    mdct_inverse_f32(spectrum.data(), block.data(), long_transform_);
    window_overlap_add_f32(block.data(), long_rising(window).data(), long_falling(window).data(), overlap.data(),
                           samples.data(), kFrameLength);
}

void AACFilterBank::inverse_short(const Frame& spectrum, WindowChoice window, Frame& overlap, Frame& samples) const {
    const float* falling = slopes(window.shape).short_slope.falling.data();
    // Zeros matter here: the windows reach only 448 to 1599 of the 2048 values, and the rest is
    // added or carried over as it stands.
    LongBlock sum{};
    std::array<float, kShortLength> tail{};
    for (int w = 0; w < kShortWindows; ++w) {
        alignas(32) ShortBlock block;
        mdct_inverse_f32(&spectrum[w * kShortLength], block.data(), short_transform_);
        // The rising half is added to the tail of the window before, so this must run before
        // `tail` is overwritten below. Window 1, for example, writes 576 to 703.
        multiply_add<kShortLength>(block.data(), short_rising(window, w), tail.data(),
                                   &sum[kShortStart + w * kShortLength]);
        multiply<kShortLength>(&block[kShortLength], falling, tail.data());
    }
    // The last falling half has no successor in this frame and lands at 1472 to 1599, within the
    // part carried to the next call.
    std::ranges::copy(tail, &sum[kShortStart + kFrameLength]);

    // The old overlap is used up before the next line replaces it, so `samples` and `overlap` must
    // be different frames.
    for (int i = 0; i < kFrameLength; ++i) samples[i] = overlap[i] + sum[i];
    std::copy_n(&sum[kFrameLength], kFrameLength, overlap.begin());
}

void AACFilterBank::forward(const Frame& first, const Frame& second, WindowChoice window, Frame& spectrum) const {
    if (window.sequence == WindowSequence::kEightShort) return forward_short(first, second, window, spectrum);

    alignas(32) LongBlock block;
    multiply<kFrameLength>(first.data(), long_rising(window).data(), block.data());
    multiply<kFrameLength>(second.data(), long_falling(window).data(), &block[kFrameLength]);
    mdct_forward_f32(block.data(), spectrum.data(), long_transform_);
}

void AACFilterBank::forward_short(const Frame& first, const Frame& second, WindowChoice window, Frame& spectrum) const {
    // Joined into one buffer because windows 3 and 4 straddle the border between the frames:
    // window 3 covers 832 to 1087.
    LongBlock samples;
    std::ranges::copy(first, samples.begin());
    std::ranges::copy(second, samples.begin() + kFrameLength);

    for (int w = 0; w < kShortWindows; ++w)
        forward_short_window(&samples[kShortStart + w * kShortLength], window, w, &spectrum[w * kShortLength]);
}

void AACFilterBank::forward_short_window(const float* samples, WindowChoice window, int index, float* spectrum) const {
    alignas(32) ShortBlock block;
    multiply<kShortLength>(samples, short_rising(window, index), block.data());
    multiply<kShortLength>(samples + kShortLength, slopes(window.shape).short_slope.falling.data(),
                           &block[kShortLength]);
    mdct_forward_f32(block.data(), spectrum, short_transform_);
}

}  // namespace kvx::aac
