// Builds the tables of the Fourier transforms and the MDCT, in double precision and the same for every variant.
#include <bit>
#include <cmath>
#include <numbers>

#include "primitives/signal/fft.h"
#include "primitives/signal/mdct.h"
#include "primitives/signal/real_fft.h"

namespace kvx {

using std::numbers::pi;

FftGains::FftGains(int order, FftScaling scaling) {
    // An order out of range must not reach the shift below.
    if (order < 0 || order > kMaxFftOrder) {
        status = PrimitiveStatus::kBadTransformOrder;
        return;
    }
    const double length = 1 << order;
    switch (scaling) {
        case FftScaling::kForward: forward = static_cast<float>(1 / length); break;
        case FftScaling::kInverse: inverse = static_cast<float>(1 / length); break;
        // Each direction takes the root of the factor: for length 16 both are 1/4, and a round
        // trip scales by 1/16.
        case FftScaling::kBoth: forward = inverse = static_cast<float>(1 / std::sqrt(length)); break;
        case FftScaling::kNone: break;
        default: status = PrimitiveStatus::kBadNormalisation;
    }
}

Rotations::Rotations(int count, double period, double offset, int repeat) : re(count), im(count) {
    for (int k = 0; k < count; ++k) {
        // Each rotation is stored `repeat` times in a row: with `repeat` 4 the steps run 0 0 0 0 1
        // 1 1 1.
        const int step = k / repeat;
        const double angle = -2 * pi * (step + offset) / period;
        re[k] = static_cast<float>(std::cos(angle));
        im[k] = static_cast<float>(std::sin(angle));
    }
}

FftSpec::FftSpec(int order, FftScaling scaling) : gains_(order, scaling) {
    if (failed(status())) return;
    length_ = 1 << order;
    // Each pass divides the sequence by four until at most 4 points are left: length 32 gets
    // tables for sequences of 32 and 8, and 2 points remain.
    for (int stride = 1; length_ / stride > 4; stride *= 4) {
        const int sequence = length_ / stride;
        const int repeat = stride < kWideStride ? stride : 1;
        const auto power = [&](double exponent) {
            // Dividing the period by the exponent multiplies the angle by it, which gives the
            // first, second and third power of one rotation.
            return Rotations(sequence / 4 * repeat, sequence / exponent, 0, repeat);
        };
        passes_.push_back({power(1), power(2), power(3)});
    }
}

// A refused order is not shifted: the length becomes 0, the rotations are empty and the half
// transform gets order 0, as it does for a length of 1.
RealFftSpec::RealFftSpec(int order, FftScaling scaling)
    : gains_(order, scaling),
      length_(status() == PrimitiveStatus::kOk ? 1 << order : 0),
      half_fft_(length_ > 1 ? order - 1 : 0),
      rotations_(length_ / 2, length_) {}

MdctSpec::MdctSpec(int length) : length_(length) {
    if (length == 12 || length == 36) {
        const auto cosine = [length](int n, int k) {
            return std::cos(2 * pi / length * (n + 0.5 + length / 4.0) * (k + 0.5));
        };
        // The factors 2 here and 2 / length below belong together: the squared cosines of one n
        // sum to length / 4 over all k, so a sample returns with gain 1, beside its alias.
        forward_matrix_ = {length, length / 2, [&](int n, int k) { return 2 * cosine(n, k); }};
        inverse_matrix_ = {length / 2, length, [&](int k, int n) { return 2 * cosine(n, k) / length; }};
    } else if (length >= 32 && std::has_single_bit(static_cast<unsigned>(length))) {
        // A quarter of the length goes through the FFT: 32 becomes 8 points, which is order 3.
        fft_ = FftSpec(std::countr_zero(static_cast<unsigned>(length / 4)));
        status_ = fft_.status();
        rotations_ = Rotations(fft_.length(), length, 1.0 / 8);
    } else {
        status_ = PrimitiveStatus::kBadSize;
    }
}

}  // namespace kvx
