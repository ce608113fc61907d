// A streaming sample-rate converter for interleaved float frames.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "primitives/audio/resample/polyphase.h"

namespace kovix::codecs {

/// Collects each channel's input in a window, and filters whenever the window is full. The output is therefore the same
/// however the input is cut, and it has neither delay nor tail: n frames become ceil(n * ratio).
class Resampler {
public:
    static constexpr int kFilterLength = 512;
    /// The samples that the filter needs on each side of an output.
    static constexpr int kHistory = kFilterLength / 2 + 1;
    static constexpr int kWindow = 2 * kHistory + 4000;
    static constexpr int kMaxInputFrames = kWindow - kHistory;

    /// None if no filter can be built for the two rates.
    static std::optional<Resampler> create(int input_rate, int output_rate, int channels);

    /// The most that `process` can give for so many frames.
    static int64_t maxOutputFrames(int frames, int input_rate, int output_rate);

    /// Returns the number of frames written. No input ends the signal: what is held comes out, and a new one may begin.
    /// Throws `std::bad_alloc`.
    int process(const float* input, int frames, float* output);

private:
    Resampler(std::shared_ptr<const kvx::PolyphaseSpec> filter, int channels);

    void reset();
    void take(const float* input, int frames);
    int filterUpTo(int end, float* output);
    void dropUsedInput();

    std::shared_ptr<const kvx::PolyphaseSpec> filter_;
    std::vector<std::vector<float>> windows_;
    std::vector<float> filtered_;
    int fill_ = 0;     ///< The samples in each window.
    double time_ = 0;  ///< Where in the windows the next output lies.
};

}  // namespace kovix::codecs
