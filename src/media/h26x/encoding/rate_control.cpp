#include "media/h26x/encoding/rate_control.h"

#include <algorithm>
#include <cmath>

#include "primitives/video/h263/block.h"

namespace kvx::h26x {
namespace {

constexpr int kQuantWindow = 100;
constexpr int kBitsWindow = 10;
constexpr double kCoarsest = 1.0 / kMaxQuant;

}  // namespace

PictureRateControl::PictureRateControl(const Settings& settings)
    : settings_(settings),
      quant_(static_cast<int>(std::clamp<int64_t>(settings.first_quant, std::max(settings.min_quant, 2), kMaxQuant))),
      mean_inverse_quant_(1.0 / quant_),
      mean_bits_(static_cast<double>(settings.bits_per_picture)) {}

void PictureRateControl::start_at(int quant) {
    quant_ = std::clamp(quant, std::max(settings_.min_quant, 2), kMaxQuant);
    mean_inverse_quant_ = 1.0 / quant_;
}

void PictureRateControl::update(FrameType type, int64_t bits, int quant_used) {
    excess_bits_ += bits - settings_.bits_per_picture;
    if (type != FrameType::kNone) {
        mean_inverse_quant_ += (1.0 / quant_used - mean_inverse_quant_) / kQuantWindow;
        mean_inverse_quant_ = std::clamp(mean_inverse_quant_, kCoarsest, 1.0 / settings_.min_quant);
        if (type != FrameType::kI || settings_.averages_intra) mean_bits_ += (bits - mean_bits_) / kBitsWindow;
    }
    if (type == FrameType::kB) return;

    const double fullness = static_cast<double>(excess_bits_) / settings_.buffer_pictures / settings_.bits_per_picture;
    skips_next_ = settings_.may_skip && fullness > 1.05 && quant_ == kMaxQuant;
    const int change = wanted_quant(fullness) - quant_;
    const int step = std::abs(change) == 2 ? change / 2 : std::clamp(change, -2, 2);
    quant_ = std::clamp(quant_ + step, settings_.min_quant, kMaxQuant);
}

int PictureRateControl::wanted_quant(double fullness) const {
    if (fullness > 1) return kMaxQuant;
    const double steady = std::pow(settings_.bits_per_picture / mean_bits_, 1.5) * mean_inverse_quant_;
    const double inverse_quant = steady + (kCoarsest - steady) * std::max(fullness, -1.0);
    // Quantiser 1 is so costly that it needs savings.
    const double finest = fullness > -0.05 ? 0.5 : 1;
    return static_cast<int>(1 / std::clamp(inverse_quant, kCoarsest, finest) + 0.5);
}

std::optional<int> coarser_quant(int quant, int64_t bits, int64_t most) {
    if (quant >= kMaxQuant) return std::nullopt;
    return static_cast<int>(std::clamp<int64_t>(quant * bits / most + 1, quant + 1, kMaxQuant));
}

}  // namespace kvx::h26x
