// The function from which Kaiser windows are made.
#pragma once

#include <cmath>

namespace kvx {

/// The modified Bessel function of the first kind and order zero, by its power series.
inline double bessel_i0(double x) {
    double sum = 1;
    double term = 1;
    for (int j = 1; term >= 1e-21 * sum && std::isfinite(sum); ++j) {
        const double factor = x / (2 * j);
        term *= factor * factor;
        sum += term;
    }
    return sum;
}

}  // namespace kvx
