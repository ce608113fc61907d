// Multi-channel coding predicts the residuals of a channel from those of others (ISO/IEC 14496-3, 11.6.8).
#pragma once

#include "media/audio/aac/als/block.h"

namespace kvx::als {

class InterChannelPredictor {
public:
    explicit InterChannelPredictor(int channels) : channels_(channels) {}

    /// Reads the channel_data() behind a channel's block.
    bool read(BitReader& bits, const Config& config, int channel);

    /// Adds the predictions to the residuals of one block of each channel.
    void reconstruct(std::span<Block> blocks);

private:
    struct Stage {
        int master;
        int lag;                     ///< of the second three taps; 0 without them
        std::array<int, 6> weights;  ///< 128 is 1

        void add_prediction(std::span<const int32_t> source, std::span<int32_t> residuals) const;
    };

    struct Channel {
        std::vector<Stage> stages;
        bool pending = false;
    };

    void reconstruct_channel(std::span<Block> blocks, size_t channel);

    std::vector<Channel> channels_;
};

}  // namespace kvx::als
