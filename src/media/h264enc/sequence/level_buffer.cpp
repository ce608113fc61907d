#include "media/h264enc/sequence/level_buffer.h"

#include <algorithm>
#include <cmath>

#include "media/h264/levels.h"
#include "media/h264/quantisation.h"

namespace kvx::h264::enc {

std::optional<LevelBuffer> LevelBuffer::of(const H264EncoderParams& params) {
    const LevelLimits* level = find_level(params.level_idc);
    if (!level) return std::nullopt;
    // Without HRD parameters a stream keeps to two buffers (C.1, E.2.2): its VCL NAL units to MaxBR and MaxCPB in units
    // of cpbBrVclFactor, and all of its NAL units to those of cpbBrNalFactor, 6/5 of them. The pictures are held to the
    // first with the few bytes of their other NAL units, which keeps them to the second too.
    const double factor = bit_rate_factor(params.profile_idc, false);
    return LevelBuffer(factor * level->max_cpb, factor * level->max_br / (2 * params.info.frame_rate));
}

int LevelBuffer::least_qp(int used_qp, std::span<const int64_t> bits) const {
    // The first field leaves half a frame period before the second.
    double fullness = fullness_, excess = 1;
    for (const int64_t picture : bits) {
        excess = std::max(excess, static_cast<double>(picture) / std::max(fullness, 1.0));
        fullness = std::min(fullness - static_cast<double>(picture) + arrival_per_field_, size_);
    }
    if (excess <= 1 || used_qp >= kMaxQp) return used_qp;
    // Six steps of the quantiser about halve a picture.
    const double steps = std::ceil(6 * std::log2(excess));
    return static_cast<int>(std::clamp<double>(used_qp + steps, used_qp + 1, kMaxQp));
}

void LevelBuffer::remove(std::span<const int64_t> bits) {
    for (const int64_t picture : bits)
        fullness_ = std::min(fullness_ - static_cast<double>(picture) + arrival_per_field_, size_);
    // A frame stays a frame period in the buffer's account.
    if (bits.size() == 1) fullness_ = std::min(fullness_ + arrival_per_field_, size_);
}

}  // namespace kvx::h264::enc
