// Decodes the frames of lossless audio: block switching, and channels that are coded alone, in pairs or all together
// (ISO/IEC 14496-3, 11.4.2).
#pragma once

#include <memory>

#include "media/audio/aac/als/floating.h"
#include "media/audio/aac/als/multichannel.h"

namespace kvx::als {

class FrameDecoder {
public:
    explicit FrameDecoder(Config config);

    const Config& config() const { return config_; }

    /// Reads a frame of `length` samples. False if it is invalid or overruns. The history stays as it was.
    bool als_decode_frame(BitReader& bits, int length, bool random_access);

    /// What the last frame gives of a channel: integer samples, or the bit patterns of floats.
    std::span<const int32_t> output(int channel) {
        return floating_ ? std::span(words_[channel]).first(length_) : samples(channel);
    }

    /// Makes the last frame the history of the next.
    void advance();
    /// Forgets the history, and makes the last frame silence.
    void reset();

private:
    std::span<int32_t> samples(int channel) { return std::span(signals_[channel]).subspan(config_.max_order, length_); }
    bool decode_floats(BitReader& bits);

    /// Reads bs_info into `block_lengths_`, and returns its flag that decouples a channel pair.
    bool read_block_lengths(BitReader& bits);
    void split(uint32_t bs_info, int node, int length, int& rest);

    bool decode_channels(BitReader& bits);
    bool decode_group(BitReader& bits, int first_channel, int count);
    bool decode_all_together(BitReader& bits);
    void reconstruct_difference(int channel, int partner, int offset);

    Config config_;
    int length_ = 0;
    bool random_access_ = false;
    std::vector<int> block_lengths_;
    std::vector<Block> blocks_;
    std::vector<std::vector<int32_t>> signals_;  ///< of each channel: max_order earlier samples, then the frame
    std::vector<int32_t> difference_;
    InterChannelPredictor inter_channel_;
    std::unique_ptr<FloatingDecoder> floating_;  ///< only for floats
    std::vector<std::vector<int32_t>> words_;    ///< of each channel, the floats of the frame
};

}  // namespace kvx::als
