#include "media/h26x/encoding/rate_control.h"

#include <algorithm>
#include <cmath>

#include "primitives/video/h263/block.h"

namespace kvx::h26x {
namespace {

constexpr int kQuantWindow = 100;
constexpr int kBitsWindow = 10;
constexpr int kIntraBitsWindow = 4;
constexpr double kCoarsest = 1.0 / kMaxQuant;

}  // namespace

PictureRateControl::PictureRateControl(const Settings& settings)
    : settings_(settings),
      quant_(static_cast<int>(std::clamp<int64_t>(settings.first_quant, std::max(settings.min_quant, 2), kMaxQuant))),
      mean_inverse_quant_(1.0 / quant_),
      mean_bits_(static_cast<double>(settings.bits_per_picture)) {
    if (settings.pictures_per_second > 0)
        player_ = VideoBuffer::of_player(settings.bits_per_picture, settings.pictures_per_second);
}

void PictureRateControl::start_at(int quant) {
    quant_ = std::clamp(quant, std::max(settings_.min_quant, 2), kMaxQuant);
    mean_inverse_quant_ = 1.0 / quant_;
}

void PictureRateControl::update(FrameType type, int64_t bits, int quant_used) {
    excess_bits_ += bits - settings_.bits_per_picture;
    if (player_) player_->remove(bits);
    if (type != FrameType::kNone) {
        mean_inverse_quant_ += (1.0 / quant_used - mean_inverse_quant_) / kQuantWindow;
        mean_inverse_quant_ = std::clamp(mean_inverse_quant_, kCoarsest, 1.0 / settings_.min_quant);
        if (type != FrameType::kI || settings_.averages_intra) {
            mean_bits_ += (bits - mean_bits_) / kBitsWindow;
        } else if (mean_intra_bits_ > 0) {
            mean_intra_bits_ += (static_cast<double>(bits) - mean_intra_bits_) / kIntraBitsWindow;
        } else {
            // The mean of the others starts from the share that the first intra picture leaves them.
            mean_intra_bits_ = static_cast<double>(bits);
            if (settings_.intra_period >= 2) mean_bits_ = steady_bits();
        }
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
    const double steady = std::pow(steady_bits() / mean_bits_, 1.5) * mean_inverse_quant_;
    const double inverse_quant = steady + (kCoarsest - steady) * std::max(fullness, -1.0);
    // Quantiser 1 is so costly that it needs savings.
    const double finest = fullness > -0.05 ? 0.5 : 1;
    return static_cast<int>(1 / std::clamp(inverse_quant, kCoarsest, finest) + 0.5);
}

// Intra pictures that the averages leave out cost several others each. Were the others steered to the whole budget,
// each intra picture's excess would stand as a deviation that only the coarsest quantisers pay back: with an intra
// picture every 10, the first second came out 15 to 50 % over the rate. Where the intra pictures come at a fixed
// distance, the others share what those leave of the budget of that distance.
double PictureRateControl::steady_bits() const {
    const double budget = static_cast<double>(settings_.bits_per_picture);
    const int period = settings_.intra_period;
    if (period < 2 || mean_intra_bits_ <= 0) return budget;
    constexpr double kLeast = 1.0 / 16;
    return std::max((period * budget - mean_intra_bits_) / (period - 1), kLeast * budget);
}

std::optional<int> coarser_quant(int quant, int64_t bits, int64_t most) {
    if (quant >= kMaxQuant) return std::nullopt;
    return static_cast<int>(std::clamp<int64_t>(quant * bits / most + 1, quant + 1, kMaxQuant));
}

}  // namespace kvx::h26x
