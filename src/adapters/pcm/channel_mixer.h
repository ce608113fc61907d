// Turns frames of one speaker layout into frames of another, by a matrix.
#pragma once

#include <array>
#include <optional>

namespace kovix::codecs {

/// Serves the positions of a 7.1 layout and the back centre. The matrix is scaled so that no output can overflow.
class Mixer7Point1 {
public:
    static constexpr int kMaxChannels = 9;
    /// The weight of each input channel in each output channel: `[input][output]`.
    using Matrix = std::array<std::array<double, kMaxChannels>, kMaxChannels>;

    /// None for a layout that is empty or has another position.
    static std::optional<Mixer7Point1> between(int input_layout, int output_layout);

    /// Interleaved frames, which must not overlap. The output is clipped to full scale.
    void mix(const float* input, float* output, int frames) const { kernel_(frames, input, output, matrix_); }

    using Kernel = void (*)(int frames, const float* input, float* output, const Matrix& matrix);

private:
    Mixer7Point1(Kernel kernel, const Matrix& matrix) : kernel_(kernel), matrix_(matrix) {}

    Kernel kernel_;
    Matrix matrix_;
};

}  // namespace kovix::codecs
