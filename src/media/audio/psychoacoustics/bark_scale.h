// The ear's frequency scale, and how masking spreads along it.
#pragma once

namespace kvx {

/// The critical-band rate of a frequency.
double hertz_to_bark(double hertz);

/// The share of a masker's energy that masks at a distance from it: the spreading function of psychoacoustic model 2
/// (ISO/IEC 11172-3, D.2.3). `distance` is the scaled difference in Bark, positive above the masker.
double spreading_weight(double distance);

/// The spreading function as the MDCT encoders scale it: twice as steep above the masker as below.
inline double transform_spreading_weight(double masker_bark, double masked_bark) {
    return spreading_weight((masked_bark - masker_bark) * (masker_bark <= masked_bark ? 3.0 : 1.5));
}

/// The largest ratio of noise to energy that a band should get when `entropy_per_line` bits are at hand for it.
float minimum_snr(double entropy_per_line);

}  // namespace kvx
