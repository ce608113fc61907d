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

/// values[i] = bessel_i0(x[i]), bit for bit: eight series run side by side, each through the same steps as alone,
/// two terms between tests, until none would go on alone. One series is a chain of dependent products and tests.
///
/// A series that would have stopped takes more terms, which change nothing: where it stops, its term is below 1e-21
/// of its sum and falls from there (2j > x), far below the half unit in the last place that would round the sum up.
/// A sum that overflowed or is NaN stays so.
inline void bessel_i0(std::span<const double> x, std::span<double> values) {
    constexpr int kVectors = 4;
    const __m128d tolerance = _mm_set1_pd(1e-21), largest = _mm_set1_pd(std::numeric_limits<double>::max());
    size_t i = 0;
    for (; i + 2 * kVectors <= x.size(); i += 2 * kVectors) {
        __m128d arguments[kVectors], sum[kVectors], term[kVectors];
        for (int h = 0; h < kVectors; ++h) {
            arguments[h] = _mm_loadu_pd(&x[i + 2 * h]);
            sum[h] = term[h] = _mm_set1_pd(1);
        }
        for (int j = 1;; j += 2) {
            // A sum that is not finite fails the second test, as NaN fails both.
            __m128d going = _mm_setzero_pd();
            for (int h = 0; h < kVectors; ++h) {
                going = _mm_or_pd(going, _mm_and_pd(_mm_cmpge_pd(term[h], _mm_mul_pd(tolerance, sum[h])),
                                                    _mm_cmple_pd(sum[h], largest)));
            }
            if (_mm_movemask_pd(going) == 0) break;
            for (const int step : {j, j + 1}) {
                const __m128d divisor = _mm_set1_pd(2 * step);
                for (int h = 0; h < kVectors; ++h) {
                    const __m128d factor = _mm_div_pd(arguments[h], divisor);
                    term[h] = _mm_mul_pd(term[h], _mm_mul_pd(factor, factor));
                    sum[h] = _mm_add_pd(sum[h], term[h]);
                }
            }
        }
        for (int h = 0; h < kVectors; ++h) _mm_storeu_pd(&values[i + 2 * h], sum[h]);
    }
    for (; i < x.size(); ++i) values[i] = bessel_i0(x[i]);
}

}  // namespace kvx
