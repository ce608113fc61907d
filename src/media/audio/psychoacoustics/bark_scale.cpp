/*
 * Closed-form curves without state: a frequency in Bark, the weight of masking at a distance, and
 * a band's noise limit from its share of bits.
 */
#include "media/audio/psychoacoustics/bark_scale.h"

#include <algorithm>
#include <cmath>

namespace kvx {

double hertz_to_bark(double hertz) {
    const double high = hertz / 7500;
    return 13 * std::atan(0.00076 * hertz) + 3.5 * std::atan(high * high);
}

double spreading_weight(double distance) {
    const double u = distance - 0.5;
    const double t = distance + 0.474;
    const double dip_db = 8 * std::min(u * u - 2 * u, 0.0);
    const double slope_db = 15.811389 + 7.5 * t - 17.5 * std::sqrt(1 + t * t);
    return slope_db < -100 ? 0 : std::pow(10.0, (dip_db + slope_db) / 10);
}

float minimum_snr(double entropy_per_line) {
    constexpr double kMinus25Db = 0.00316;
    constexpr double kMinus2Db = 0.631;
    // Two bits per line give 2^-2 = 0.25; none would give 1, which is capped at 0.631.
    return static_cast<float>(std::clamp(std::exp2(-entropy_per_line), kMinus25Db, kMinus2Db));
}

}  // namespace kvx
