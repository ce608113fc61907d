// The function from which Kaiser windows are made.
#pragma once

#include <cmath>
#include <limits>
#include <span>

#include <emmintrin.h>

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

/// values[i] = bessel_i0(x[i]), bit for bit: four series run side by side, each through the same steps as alone, and
/// each stops where it would stop alone. One series is a chain of dependent products that leaves the divider idle.
inline void bessel_i0(std::span<const double> x, std::span<double> values) {
    const auto select = [](__m128d going, __m128d next, __m128d last) {
        return _mm_or_pd(_mm_and_pd(going, next), _mm_andnot_pd(going, last));
    };
    const __m128d tolerance = _mm_set1_pd(1e-21), largest = _mm_set1_pd(std::numeric_limits<double>::max());
    size_t i = 0;
    for (; i + 4 <= x.size(); i += 4) {
        const __m128d arguments[2] = {_mm_loadu_pd(&x[i]), _mm_loadu_pd(&x[i + 2])};
        __m128d sum[2] = {_mm_set1_pd(1), _mm_set1_pd(1)};
        __m128d term[2] = {sum[0], sum[1]};
        for (int j = 1;; ++j) {
            // A sum that is not finite fails the second test, as NaN fails both.
            __m128d going[2];
            for (int h = 0; h < 2; ++h) {
                going[h] =
                    _mm_and_pd(_mm_cmpge_pd(term[h], _mm_mul_pd(tolerance, sum[h])), _mm_cmple_pd(sum[h], largest));
            }
            if (_mm_movemask_pd(_mm_or_pd(going[0], going[1])) == 0) break;
            const __m128d divisor = _mm_set1_pd(2 * j);
            for (int h = 0; h < 2; ++h) {
                const __m128d factor = _mm_div_pd(arguments[h], divisor);
                const __m128d next = _mm_mul_pd(term[h], _mm_mul_pd(factor, factor));
                term[h] = select(going[h], next, term[h]);
                sum[h] = select(going[h], _mm_add_pd(sum[h], next), sum[h]);
            }
        }
        _mm_storeu_pd(&values[i], sum[0]);
        _mm_storeu_pd(&values[i + 2], sum[1]);
    }
    for (; i < x.size(); ++i) values[i] = bessel_i0(x[i]);
}

}  // namespace kvx
