/*
 * Reads, for each channel, a list of stages that name a master channel and its weights, and later
 * adds the weighted residuals of the masters to those of the channel. read() must have run for all
 * channels of a block before reconstruct(), which follows the masters recursively and uses up each
 * channel's `pending` mark.
 */
#include "media/audio/aac/als/multichannel.h"

#include <utility>

#include "media/audio/aac/als/prediction_tables.h"
#include "media/audio/aac/als/rice.h"

namespace kvx::als {
namespace {

constexpr int kMaxStages = 10;
constexpr int kMinLag = 3;

}  // namespace

bool InterChannelPredictor::read(BitReader& bits, const Config& config, int channel) {
    auto& [stages, pending] = channels_[channel];
    stages.clear();
    pending = true;
    for (int count = 0; !bits.read_flag(); ++count) {
        const int master = bits.read(config.channel_index_bits());
        // Stages that name the channel itself count towards the limit too, though they carry no
        // weights and are dropped below.
        if (master >= config.channels || count == kMaxStages) return false;
        if (master == channel) continue;

        Stage& stage = stages.emplace_back(Stage{master, 0, {}});
        const bool time_diff_flag = bits.read_flag();
        for (int tap = 0; tap < (time_diff_flag ? 6 : 3); ++tap) {
            // The offsets centre the codes: a decoded 0 gives index 16, weight 0, but for the
            // middle tap index 14, weight 25.
            const int64_t index = int64_t{als_rice_decode(bits, tap == 1 ? 2 : 1)} + (tap == 1 ? 14 : 16);
            if (index < 0 || index >= std::ssize(kChannelWeights)) return false;
            stage.weights[tap] = kChannelWeights[index];
        }
        if (time_diff_flag) {
            const int sign = bits.read_flag() ? -1 : 1;
            // A lag of at least 3 either way keeps the second three taps clear of the first three.
            stage.lag = sign * (static_cast<int>(bits.read(config.time_diff_bits())) + kMinLag);
        }
    }
    bits.align();
    return !bits.overrun();
}

// Only the residuals whose taps all lie within the block are predicted.
void InterChannelPredictor::Stage::add_prediction(std::span<const int32_t> source, std::span<int32_t> residuals) const {
    // In a block of 16 with lag 3, i runs from 1 to 11, whose last tap is 15. With lag -3 it
    // starts at 4, whose first tap is 0.
    for (int i = 1 - std::min(lag, 0); i < std::ssize(residuals) - 1 - std::max(lag, 0); ++i) {
        int64_t sum = 64;
        for (int tap = 0; tap < 3; ++tap)
            sum += int64_t{weights[tap]} * source[i - 1 + tap] + int64_t{weights[3 + tap]} * source[i + lag - 1 + tap];
        residuals[i] = wrap(residuals[i] + (sum >> 7));
    }
}

void InterChannelPredictor::reconstruct(std::span<Block> blocks) {
    for (size_t channel = 0; channel < blocks.size(); ++channel) reconstruct_channel(blocks, channel);
}

void InterChannelPredictor::reconstruct_channel(std::span<Block> blocks, size_t channel) {
    // The mark is cleared before the masters are visited, so channels that name each other end the
    // recursion instead of looping. A constant block takes no prediction.
    if (!std::exchange(channels_[channel].pending, false) || blocks[channel].constant) return;
    for (const Stage& stage : channels_[channel].stages) {
        reconstruct_channel(blocks, stage.master);
        stage.add_prediction(blocks[stage.master].residuals, blocks[channel].residuals);
    }
}

}  // namespace kvx::als
