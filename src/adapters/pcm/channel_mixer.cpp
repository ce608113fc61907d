#include "adapters/pcm/channel_mixer.h"

#include <algorithm>
#include <bit>
#include <numbers>
#include <utility>

#include "corvana/media_types.h"

namespace kovix::codecs {
namespace {

using namespace ChannelLayout;
using Matrix = Mixer7Point1::Matrix;

constexpr int kMaxChannels = Mixer7Point1::kMaxChannels;
constexpr int kFront = FrontLeft | FrontRight | FrontCenter;
constexpr int kBack = BackLeft | BackRight | BackCenter;
constexpr int kSide = SideLeft | SideRight;
constexpr int kAllPositions = kFront | LowFrequency | kBack | kSide;

/// Keeps the power of a channel that is spread over two speakers.
constexpr double kHalfPower = std::numbers::sqrt2 / 2;

int count(int layout) {
    return std::popcount(static_cast<unsigned>(layout));
}

/// Decides where each input position is heard. A route from or to a position that its layout lacks is ignored.
class Router {
public:
    Router(int input, int output) : input_(input), output_(output) {}

    Matrix build() {
        for (int position = 1; position <= SideRight; position <<= 1) route(position, position, 1);
        if (count(output_ & kFront) == 1) {
            routeToMono();
        } else {
            routeCenter();
            routeBack();
            routeSides();
        }
        routeLowFrequency();
        normalise();
        return matrix_;
    }

private:
    /// Sets the weight of every position of `from` in every position of `to`.
    void route(int from, int to, double weight) {
        for (int sources = from & input_; sources != 0; sources &= sources - 1) {
            for (int targets = to & output_; targets != 0; targets &= targets - 1) {
                matrix_[channelOf(sources, input_)][channelOf(targets, output_)] = weight;
            }
        }
    }

    /// Where the lowest of `positions` is in a frame of `layout`.
    static int channelOf(int positions, int layout) { return count(layout & ((positions & -positions) - 1)); }

    void routeToMono() {
        const int fronts = count(input_ & kFront);
        if (fronts != 1) route(Stereo, FrontCenter, kHalfPower);
        if (fronts == 3) route(FrontCenter, FrontCenter, std::numbers::sqrt2);
        route(count(input_ & kBack) == 1 ? BackCenter : BackLeft | BackRight | kSide, FrontCenter, kHalfPower);
    }

    void routeCenter() {
        if (count(output_ & kFront) == 2 && count(input_ & kFront) % 2 == 1) route(FrontCenter, Stereo, kHalfPower);
    }

    /// A back centre goes between the back pair, or to the front pair where there is no back; a back pair goes to the
    /// back centre, or to the front pair where there is no back.
    void routeBack() {
        const bool has_pair = (output_ & (BackLeft | BackRight)) != 0;
        if (!(output_ & BackCenter)) route(BackCenter, has_pair ? BackLeft | BackRight : Stereo, kHalfPower);
        if (has_pair) return;
        if (output_ & BackCenter) {
            route(BackLeft | BackRight, BackCenter, kHalfPower);
        } else {
            route(BackLeft, FrontLeft, 1);
            route(BackRight, FrontRight, 1);
        }
    }

    void routeSides() {
        if (count(input_ & kSide) != 2 || (output_ & kSide)) return;
        routeSide(SideLeft, FrontLeft, BackLeft);
        routeSide(SideRight, FrontRight, BackRight);
    }

    /// A side goes to the back if that is free, between front and back if not, and to the front if there is no back.
    void routeSide(int side, int front, int back) {
        const int backs = count(output_ & kBack);
        const int behind = backs == 2 ? back : BackCenter;
        if (backs != 1 && backs != 2) {
            route(side, front, 1);
        } else if (input_ & kBack) {
            route(side, front | behind, kHalfPower);
        } else {
            route(side, behind, 1);
        }
    }

    void routeLowFrequency() {
        if (output_ & LowFrequency) return;
        if (count(output_ & kFront) <= 1) {
            route(LowFrequency, FrontCenter, 1);
        } else {
            route(LowFrequency, Stereo, kHalfPower);
        }
    }

    void normalise() {
        double loudest = 0;
        for (int output = 0; output < kMaxChannels; ++output) {
            double sum = 0;
            for (const auto& weights : matrix_) sum += weights[output];
            loudest = std::max(loudest, sum);
        }
        if (loudest == 0) return;
        for (auto& weights : matrix_) {
            for (double& weight : weights) weight *= 1 / loudest;
        }
    }

    int input_;
    int output_;
    Matrix matrix_{};
};

template <int Inputs, int Outputs>
void mixKernel(int frames, const float* input, float* output, const Matrix& matrix) {
    for (int frame = 0; frame < frames; ++frame, input += Inputs, output += Outputs) {
        for (int to = 0; to < Outputs; ++to) {
            float sum = 0;
            for (int from = 0; from < Inputs; ++from) sum += static_cast<float>(input[from] * matrix[from][to]);
            output[to] = std::clamp(sum, -1.0f, 1.0f);
        }
    }
}

template <int... Pair>
constexpr auto make_kernels(std::integer_sequence<int, Pair...>) {
    return std::array{&mixKernel<Pair / kMaxChannels + 1, Pair % kMaxChannels + 1>...};
}

constexpr auto kKernels = make_kernels(std::make_integer_sequence<int, kMaxChannels * kMaxChannels>());

}  // namespace

std::optional<Mixer7Point1> Mixer7Point1::between(int input_layout, int output_layout) {
    if (input_layout == 0 || output_layout == 0 || ((input_layout | output_layout) & ~kAllPositions)) return {};
    const Kernel kernel = kKernels[(count(input_layout) - 1) * kMaxChannels + count(output_layout) - 1];
    return Mixer7Point1(kernel, Router(input_layout, output_layout).build());
}

}  // namespace kovix::codecs
