#include "media/vc1/encoder/rate_control.h"

#include <algorithm>
#include <cmath>

namespace kvx::vc1 {

RateControl::RateControl(const Sequence& sequence, int gop_length, int b_count)
    : picture_bits_(sequence.bit_rate / sequence.frame_rate), group_bits_(picture_bits_ * gop_length) {
    const int p_count = (gop_length - 1) / (b_count + 1);
    const double samples = sequence.width * sequence.height;
    kinds_ = {
        {{1, 0.8, 8 * samples}, {1.0 * p_count, 1.0, 4 * samples}, {gop_length - 1.0 - p_count, 1.4, 3 * samples}}};
}

int RateControl::choose_step(PictureType type) const {
    constexpr int kFinestStep = 2, kCoarsestStep = 62, kLastHalfStep = 17;
    double demand = 0;
    for (const Kind& kind : kinds_) demand += kind.count * kind.complexity / kind.relative_step;
    const double budget = std::clamp(group_bits_ + saved_bits_, group_bits_ / 4, 2 * group_bits_);
    const double ideal = kinds_[static_cast<int>(type)].relative_step * demand / budget;
    const auto step = static_cast<int>(std::lround(std::clamp<double>(ideal, kFinestStep, kCoarsestStep)));
    return step > kLastHalfStep ? step & ~1 : step;
}

void RateControl::commit(PictureType type, int step, size_t bytes) {
    const double bits = 8.0 * static_cast<double>(bytes);
    Kind& kind = kinds_[static_cast<int>(type)];
    kind.complexity = kind.is_measured ? (kind.complexity + bits * step) / 2 : bits * step;
    kind.is_measured = true;
    saved_bits_ = std::clamp(saved_bits_ + picture_bits_ - bits, -4 * group_bits_, 4 * group_bits_);
}

}  // namespace kvx::vc1
