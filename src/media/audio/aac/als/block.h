// One block of one channel of lossless audio: a constant, or a predictor with its residuals
// (ISO/IEC 14496-3, 11.4.2).
#pragma once

#include <array>
#include <span>

#include "media/audio/aac/headers/als_specific_config.h"

namespace kvx::als {

using Config = aac::ALSSpecificConfig;

inline constexpr int kParcorBits = 20;

struct LongTermPredictor {
    std::array<int32_t, 5> gains;  ///< 128 is 1
    int lag;                       ///< of the middle tap
};

struct Block {
    bool random_access = false;  ///< it is predicted without the samples before it
    bool constant = false;       ///< then the residuals are the samples
    bool js_block = false;       ///< it holds the difference of a channel pair
    int shift = 0;               ///< low bits that are zero in every sample
    std::vector<int32_t> parcor;
    std::optional<LongTermPredictor> ltp;
    std::vector<int32_t> residuals;
};

/// Reads block_data(), without the byte alignment behind it. False if it is invalid or overruns.
bool als_read_block_data(BitReader& bits, const Config& config, int length, bool random_access, Block& block);

/// Turns the residuals into `samples`, in front of which lie as many earlier ones as the predictor's order.
void als_reconstruct_block(Block& block, int32_t* samples);

}  // namespace kvx::als
