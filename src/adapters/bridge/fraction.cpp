/*
 * Finds the closest fraction with bounded terms by following a continued fraction. A double is
 * first scaled to a ratio of integers and then takes the same path.
 */
#include "adapters/bridge/fraction.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <utility>

namespace kovix::codecs {
namespace {

// Holds the product of a 64-bit and a 32-bit term.
using Wide = __int128;

struct Convergent {
    Wide p;
    Wide q;
};

// Widened before the sign changes, as the lowest 64-bit value has no positive counterpart in 64
// bits.
Wide magnitude(int64_t value) {
    return value < 0 ? -Wide{value} : Wide{value};
}

/// Follows the continued fraction as far as the terms allow. Its convergents are in lowest terms.
Convergent best_approximation(Wide numerator, Wide denominator, Wide maximum) {
    Convergent previous{0, 1};
    Convergent best{1, 0};
    while (denominator != 0) {
        const Wide quotient = numerator / denominator;
        Wide factor = quotient;
        if (best.p != 0) factor = std::min(factor, (maximum - previous.p) / best.p);
        if (best.q != 0) factor = std::min(factor, (maximum - previous.q) / best.q);
        const Convergent next{factor * best.p + previous.p, factor * best.q + previous.q};
        // The full step would pass `maximum`, so a shortened one competes with the last
        // convergent. For 355/113 with at most 100, the step of 16 after 22/7 is cut to 4, which
        // gives 91/29. The test, 57 > 112, fails, and 22/7 stays.
        if (factor < quotient) {
            const bool is_nearer = denominator * (2 * factor * best.q + previous.q) > numerator * best.q;
            return is_nearer ? next : best;
        }
        previous = std::exchange(best, next);
        numerator = std::exchange(denominator, numerator % denominator);
    }
    return best;
}

}  // namespace

Fraction reduce_fraction_bounded(int64_t numerator, int64_t denominator, int maximum) {
    if (numerator == 0 && denominator == 0) return {0, 0};
    const auto [p, q] = best_approximation(magnitude(numerator), magnitude(denominator), maximum);
    const bool negative = (numerator < 0) != (denominator < 0);
    return {static_cast<int>(negative ? -p : p), static_cast<int>(q)};
}

Fraction double_to_fraction(int maximum, double value) {
    if (std::isnan(value)) return {};
    // Brings infinities into range too, so that the exponent taken below is at most 30.
    value = std::clamp<double>(value, -maximum, maximum);
    // The largest power of two by which the value can be scaled within 63 bits.
    const int shift = 61 - std::max(std::ilogb(value), 0);
    return reduce_fraction_bounded(std::llround(std::ldexp(value, shift)), int64_t{1} << shift, maximum);
}

Fraction frame_rate_to_fraction(double rate) {
    constexpr std::pair<double, Fraction> kNtscRates[] = {
        {29.97, {30000, 1001}}, {23.976, {24000, 1001}}, {59.94, {60000, 1001}}};
    for (const auto& [nominal, fraction] : kNtscRates) {
        // Catches a rounded 23.98 as well, while 24 is 0.024 away and stays 24/1.
        if (std::abs(rate - nominal) < 0.01) return fraction;
    }
    return double_to_fraction(50000, rate);
}

std::string frame_rate_beyond(double rate, double most, std::string_view who_carries) {
    std::ostringstream text;
    text << std::setprecision(10) << "A frame rate of " << rate << " is beyond the " << most
         << " pictures a second that " << who_carries << '.';
    return text.str();
}

}  // namespace kovix::codecs
