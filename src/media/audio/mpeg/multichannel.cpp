/*
 * Turns the fields of a multichannel header into facts about its channels: their speakers, their
 * level and their part in the stereo mix. Lo and Ro are the sums of the channels, each times its
 * weight() and its shares(), so the two must agree on the matrixing. Both go by channel number,
 * where a present center moves the surround channels up by one.
 */
#include "media/audio/mpeg/multichannel.h"

#include <cmath>
#include <numbers>
#include <numeric>

#include "media/core/stream_records.h"

namespace kvx::mpa {

int McHeader::tc_allocation_bits() const {
    if (matrixed_channels() == kBaseChannels) return 0;
    return has_center() && surround_channels() > 0 ? 3 : 2;
}

uint32_t McHeader::channel_mask() const {
    constexpr uint32_t kBackSpeakers[] = {0, kBackCenter, kBackLeft | kBackRight, kBackLeft | kBackRight};
    return kFrontLeft | kFrontRight | (has_center() ? kFrontCenter : 0u) | (lfe ? kLowFrequency : 0u) |
           kBackSpeakers[surround];
}

// With center, two surround channels and the low-frequency one this gives 0, 1, 2, 5, 3, 4.
// Without a center, 5 takes the third place.
std::vector<int> McHeader::channels_in_mask_order() const {
    std::vector<int> order(full_channels());
    std::iota(order.begin(), order.end(), 0);
    if (lfe) order.insert(order.begin() + kBaseChannels + has_center(), kLfeChannel);
    return order;
}

float McHeader::weight(int channel) const {
    constexpr float kMinus3Db = std::numbers::sqrt2_v<float> / 2;
    if (dematrix_procedure == kNoMatrixing || channel >= matrixed_channels()) return 1;
    const float surround_level = dematrix_procedure == 1 ? 0.5f : kMinus3Db;
    // With the levels below, front, center and surround add up to 1: 0.414 + 0.293 + 0.293, or
    // 0.453 + 0.320 + 0.227 for procedure 1.
    const float front = 1 / (1 + kMinus3Db + surround_level);
    if (channel < kBaseChannels) return front;
    return front * (has_center() && channel == kBaseChannels ? kMinus3Db : surround_level);
}

std::array<float, kBaseChannels> McHeader::shares(int channel) const {
    constexpr std::array<float, kBaseChannels> kLeft = {1, 0}, kRight = {0, 1}, kBoth = {1, 1};
    if (channel < kBaseChannels) return channel == 0 ? kLeft : kRight;
    if (dematrix_procedure == kNoMatrixing || channel >= matrixed_channels()) return {};
    if (has_center() && channel == kBaseChannels) return kBoth;
    // A channel that gets this far is a surround channel, so the divisor below is 1 or 2, never 0.
    if (dematrix_procedure == 2 && has_center()) {
        // The mean of the surround channels goes in out of phase, for matrix surround decoders.
        const float share = 1.0f / static_cast<float>(surround_channels());
        return {-share, share};
    }
    if (surround == kMonoSurround) return kBoth;
    return channel == matrixed_channels() - 1 ? kRight : kLeft;
}

const std::array<float, kLfeTaps>& lfe_filter() {
    // A sinc with its edge at half the decimated rate, under a Hann window.
    static const auto filter = [] {
        std::array<float, kLfeTaps> taps;
        for (int i = 0; i < kLfeTaps; ++i) {
            // The half keeps the angle off zero, where the division below would fail, and makes
            // the taps symmetric.
            const double angle = std::numbers::pi * (i + 0.5 - kLfeTaps / 2);
            taps[i] =
                static_cast<float>(std::sin(angle / kLfeDecimation) / angle * (1 + std::cos(2 * angle / kLfeTaps)));
        }
        const float gain = std::accumulate(taps.begin(), taps.end(), 0.0f);
        for (float& tap : taps) tap /= gain;
        return taps;
    }();
    return filter;
}

}  // namespace kvx::mpa
