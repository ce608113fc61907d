// One coded channel on its way from the bit stream to samples, with what it carries from frame to frame.
#pragma once

#include "media/audio/aac/decoder/channel_stream.h"
#include "media/audio/aac/filter_bank.h"

namespace kvx::aac {

struct Channel {
    IndividualChannelStream stream;
    alignas(32) Frame spectrum{};
    alignas(32) Frame samples{};
    const float* extended = nullptr;        ///< what SBR has made of `samples`, in a stream that uses it
    const float* extended_right = nullptr;  ///< the second channel of parametric stereo

    alignas(32) Frame overlap{};
    WindowShape previous_shape = WindowShape::kSine;

    /// Runs the filter bank from `spectrum` to `samples`.
    void synthesize() {
        const WindowChoice window{stream.ics.window_sequence, stream.ics.window_shape, previous_shape};
        AACFilterBank::shared().inverse(spectrum, window, overlap, samples);
        previous_shape = window.shape;
    }
};

}  // namespace kvx::aac
