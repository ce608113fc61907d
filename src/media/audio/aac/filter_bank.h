// The windowed MDCT with block switching (ISO/IEC 14496-3, 4.6.11), for the decoder and the encoder.
#pragma once

#include <array>

#include "media/audio/aac/ics_info.h"
#include "primitives/signal/mdct.h"

namespace kvx::aac {

// The parameters of the Kaiser-Bessel-derived windows.
inline constexpr double kLongAlpha = 4;
inline constexpr double kShortAlpha = 6;

/// What selects the window of a frame. Its rising half has the shape of the frame before.
struct WindowChoice {
    WindowSequence sequence;
    WindowShape shape;
    WindowShape previous_shape;
};

/// Holds only constants, so one instance serves every channel and thread.
class AACFilterBank {
public:
    static const AACFilterBank& shared();

    /// Turns a spectrum into a frame of samples. `overlap` carries the second half of each transform to the next call.
    void inverse(const Frame& spectrum, WindowChoice window, Frame& overlap, Frame& samples) const;

    /// Transforms two consecutive frames of samples.
    void forward(const Frame& first, const Frame& second, WindowChoice window, Frame& spectrum) const;

    /// Transforms 256 samples through the short window `index` of an eight-short frame into 128 coefficients.
    void forward_short_window(const float* samples, WindowChoice window, int index, float* spectrum) const;

private:
    /// Half a window, in both directions.
    template <size_t Length>
    struct Slope {
        std::array<float, Length> rising;
        std::array<float, Length> falling;
    };

    struct Slopes {
        Slope<kFrameLength> long_slope;
        Slope<kShortLength> short_slope;
        Slope<kFrameLength> transition;  ///< the short slope in the middle of a frame, between zeros and ones
    };

    AACFilterBank();

    const Slopes& slopes(WindowShape shape) const { return slopes_[static_cast<size_t>(shape)]; }
    const Frame& long_rising(WindowChoice window) const;
    const Frame& long_falling(WindowChoice window) const;
    const float* short_rising(WindowChoice window, int index) const;

    void inverse_short(const Frame& spectrum, WindowChoice window, Frame& overlap, Frame& samples) const;
    void forward_short(const Frame& first, const Frame& second, WindowChoice window, Frame& spectrum) const;

    MdctSpec long_transform_{2 * kFrameLength};
    MdctSpec short_transform_{2 * kShortLength};
    std::array<Slopes, 2> slopes_{};
};

}  // namespace kvx::aac
