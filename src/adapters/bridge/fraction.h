// Aspect ratios and frame rates as fractions whose terms fit the fields of a bitstream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kovix::codecs {

struct Fraction {
    int numerator = 0;
    int denominator = 1;

    bool operator==(const Fraction&) const = default;
};

/// The fraction in lowest terms or, if one of those exceeds `maximum`, the nearest fraction whose terms do not. The
/// numerator carries the sign. A denominator of 0 stays 0.
Fraction reduce_fraction_bounded(int64_t numerator, int64_t denominator, int maximum);

/// The fraction nearest to `value` whose terms do not exceed `maximum`; 0/1 for what is not a number.
Fraction double_to_fraction(int maximum, double value);

inline double fraction_to_double(Fraction fraction) {
    return static_cast<double>(fraction.numerator) / fraction.denominator;
}

/// Pictures a microsecond apart: the finest that the timing of the streams here tells apart. A frame rate beyond it
/// would make pictures without end from a short input.
inline constexpr double kHighestFrameRate = 1e6;

/// Why `rate` is refused where `most` pictures a second is the limit of `who_carries`, such as "the streams here
/// carry". The rates have ten significant digits, so that one just beyond the limit doesn't read as the limit.
std::string frame_rate_beyond(double rate, double most, std::string_view who_carries);

/// Recognises the rates of NTSC, such as 29.97 for 30000/1001. Other rates get terms of at most 50000.
Fraction frame_rate_to_fraction(double rate);

}  // namespace kovix::codecs
