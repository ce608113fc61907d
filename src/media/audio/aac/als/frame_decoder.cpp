/*
 * Decodes a frame in two steps: entropy-coded blocks become integer samples in `signals_`, and for
 * float streams those integers then steer the decoding of `words_`. A frame is cut into blocks by
 * bs_info, and its channels are read alone, in pairs that may hold a difference, or all together.
 * Each signal keeps the last max_order samples in front of the current frame, so that prediction
 * reaches back over the frame's edge. The caller takes the output and then calls advance() before
 * the next frame.
 */
#include "media/audio/aac/als/frame_decoder.h"

#include <cstring>

#include "media/audio/aac/als/rice.h"

namespace kvx::als {

// The parameter has been moved from once `config_` is set, so the members declared after it must
// size themselves by `config_`.
FrameDecoder::FrameDecoder(Config config)
    : config_(std::move(config)),
      blocks_(config_.channels),
      signals_(config_.channels, std::vector<int32_t>(config_.max_order + config_.frame_length)),
      difference_(config_.max_order + config_.frame_length),
      inter_channel_(config_.channels) {
    if (!config_.floating) return;
    floating_ = std::make_unique<FloatingDecoder>(config_.channels);
    words_.assign(config_.channels, std::vector<int32_t>(config_.frame_length));
}

bool FrameDecoder::als_decode_frame(BitReader& bits, int length, bool random_access) {
    length_ = length;
    random_access_ = random_access;
    if (random_access && config_.unit_sizes_in_frames) bits.skip(32);

    bool together = config_.mc_coding;
    if (config_.mc_coding && config_.joint_stereo) {
        together = !bits.read_flag();  // js_switch
        bits.align();
    }
    // The flag just read picks the layout for this frame alone; without joint stereo,
    // multi-channel coding holds for each frame.
    if (!(together ? decode_all_together(bits) : decode_channels(bits))) return false;
    return !floating_ || decode_floats(bits);
}

bool FrameDecoder::decode_floats(BitReader& bits) {
    std::vector<std::span<const int32_t>> integers;
    std::vector<std::span<int32_t>> words;
    for (int channel = 0; channel < config_.channels; ++channel) {
        integers.push_back(samples(channel));
        words.push_back(std::span(words_[channel]).first(length_));
    }
    return floating_->als_decode_float_frame(bits, integers, words, random_access_);
}

void FrameDecoder::advance() {
    for (auto& signal : signals_)
        std::memmove(signal.data(), signal.data() + length_, config_.max_order * sizeof(int32_t));
}

void FrameDecoder::reset() {
    for (auto& signal : signals_) std::ranges::fill(signal, 0);
    for (auto& channel : words_) std::ranges::fill(channel, 0);
    if (floating_) floating_->reset();
}

bool FrameDecoder::read_block_lengths(BitReader& bits) {
    const int width = 4 << config_.block_switching;
    // The field is 8, 16 or 32 bits for block_switching 1, 2 or 3, and is moved up so that its
    // first bit is bit 31 at each width.
    const uint32_t bs_info = config_.block_switching ? bits.read(width) << (32 - width) : 0;
    int rest = length_;
    block_lengths_.clear();
    split(bs_info, 1, config_.frame_length, rest);
    // Halving rounds down: a frame of 4097 split once gives 2048 and 2048, and the sample left
    // over becomes a block of its own.
    if (rest > 0) block_lengths_.push_back(rest);
    return bs_info >> 31;
}

// Below its top bit, bs_info is a binary tree, level after level. A short last frame cuts the list of blocks off.
void FrameDecoder::split(uint32_t bs_info, int node, int length, int& rest) {
    // Node n has its flag n bits below the top and its halves at 2n and 2n + 1. Nodes from 32 on
    // have no flag, which ends the recursion at 32 blocks. With 4096 samples and only flag 1 set,
    // the blocks are 2048 and 2048; a last frame of 3000 gets 2048 and 952.
    if (node < 32 && (bs_info << node) >> 31) {
        split(bs_info, 2 * node, length / 2, rest);
        split(bs_info, 2 * node + 1, length / 2, rest);
    } else if (const int kept = std::min(length, rest); kept > 0) {
        block_lengths_.push_back(kept);
        rest -= kept;
    }
}

bool FrameDecoder::decode_channels(BitReader& bits) {
    for (int channel = 0, count = 0; channel < config_.channels; channel += count) {
        const bool independent = read_block_lengths(bits);
        const bool paired = config_.joint_stereo && channel % 2 == 0 && channel + 1 < config_.channels;
        // A pair shares one bs_info unless its flag is set. Then this channel goes alone, and the
        // next one, being odd, reads its own.
        count = paired && !independent ? 2 : 1;
        if (!decode_group(bits, channel, count)) return false;
    }
    return true;
}

bool FrameDecoder::decode_group(BitReader& bits, int first_channel, int count) {
    int offset = 0;
    for (const int length : block_lengths_) {
        std::optional<int> difference_channel;
        for (int channel = first_channel; channel < first_channel + count; ++channel) {
            Block& block = blocks_[channel];
            if (!als_read_block_data(bits, config_, length, random_access_ && offset == 0, block)) return false;
            bits.align();
            if (count == 1 || !block.js_block)
                als_reconstruct_block(block, &samples(channel)[offset]);
            else if (difference_channel)
                return false;
            else
                difference_channel = channel;
        }
        // The difference waits until here because it needs its partner's samples of the same
        // block, whichever of the two comes first.
        if (difference_channel) reconstruct_difference(*difference_channel, *difference_channel ^ 1, offset);
        offset += length;
    }
    return true;
}

// The difference is always the second channel less the first, and is predicted from its own past.
void FrameDecoder::reconstruct_difference(int channel, int partner, int offset) {
    Block& block = blocks_[channel];
    const int64_t sign = channel > partner ? 1 : -1;
    int32_t* own = &samples(channel)[offset];
    const int32_t* other = &samples(partner)[offset];
    int32_t* difference = &difference_[config_.max_order];

    // Rebuilds the past of the difference from both channels' samples, since earlier blocks may
    // have been coded without one.
    for (int i = -config_.max_order; i < 0; ++i) difference[i] = wrap(sign * (int64_t{own[i]} - other[i]));
    als_reconstruct_block(block, difference);
    // If the first channel carries the difference, sign is -1: a partner sample of 10 and a
    // difference of 3 give 7.
    for (size_t i = 0; i < block.residuals.size(); ++i) own[i] = wrap(other[i] + sign * difference[i]);
}

bool FrameDecoder::decode_all_together(BitReader& bits) {
    read_block_lengths(bits);
    int offset = 0;
    for (const int length : block_lengths_) {
        for (int channel = 0; channel < config_.channels; ++channel) {
            if (!als_read_block_data(bits, config_, length, random_access_ && offset == 0, blocks_[channel]) ||
                !inter_channel_.read(bits, config_, channel))
                return false;
        }
        // All channels' residuals must be read by now, because a channel may be predicted from one
        // with a higher number.
        inter_channel_.reconstruct(blocks_);
        for (int channel = 0; channel < config_.channels; ++channel)
            als_reconstruct_block(blocks_[channel], &samples(channel)[offset]);
        offset += length;
    }
    return true;
}

}  // namespace kvx::als
