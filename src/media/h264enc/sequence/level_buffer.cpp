#include "media/h264enc/sequence/level_buffer.h"

#include <algorithm>
#include <cmath>

#include "media/h264/levels.h"
#include "media/h264/quantisation.h"

namespace kvx::h264::enc {

std::optional<LevelBuffer> LevelBuffer::of(const H264EncoderParams& params) {
    const LevelLimits* level = find_level(params.level_idc);
    if (!level) return std::nullopt;
    // An Annex B byte stream is held to the buffer of its NAL units.
    const double factor = bit_rate_factor(params.profile_idc, true);
    return LevelBuffer(factor * level->max_cpb, factor * level->max_br / params.info.frame_rate);
}

int LevelBuffer::least_qp(int used_qp, int64_t bits) const {
    if (static_cast<double>(bits) <= fullness_ || used_qp >= kMaxQp) return used_qp;
    // Six steps of the quantiser about halve a picture.
    const double steps = std::ceil(6 * std::log2(static_cast<double>(bits) / std::max(fullness_, 1.0)));
    return static_cast<int>(std::clamp<double>(used_qp + steps, used_qp + 1, kMaxQp));
}

void LevelBuffer::remove(int64_t bits) {
    fullness_ = std::min(fullness_ - static_cast<double>(bits) + arrival_per_frame_, size_);
}

}  // namespace kvx::h264::enc
