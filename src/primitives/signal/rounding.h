// Integer samples, real and complex, that pass through floating-point arithmetic and are rounded back.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kvx {

/// std::complex is defined for floating-point parts only.
template <typename T>
struct IntegerComplex {
    T re, im;

    bool operator==(const IntegerComplex&) const = default;
};

using ComplexS16 = IntegerComplex<int16_t>;
using ComplexS32 = IntegerComplex<int32_t>;

namespace vec {

/// re^2 + im^2, exactly.
template <typename T>
constexpr uint64_t squared_magnitude(IntegerComplex<T> z) {
    return static_cast<uint64_t>(int64_t{z.re} * z.re) + static_cast<uint64_t>(int64_t{z.im} * z.im);
}

template <typename T>
constexpr T squared_magnitude(std::complex<T> z) {
    return z.real() * z.real() + z.imag() * z.imag();
}

/// A sample as a value of the floating-point type in which it is processed.
template <typename Value, typename Sample>
constexpr Value promote(Sample x) {
    return static_cast<Value>(x);
}

template <typename Value, typename T>
constexpr Value promote(IntegerComplex<T> z) {
    return Value(z.re, z.im);
}

/// value * 2^-scale as a Sample. Integers are rounded half to even and saturated, and NaN gives the largest one;
/// floating-point samples have no scale.
template <typename Sample, typename Value>
Sample demote(Value value, int scale = 0) {
    if constexpr (std::is_integral_v<Sample>) {
        using Limits = std::numeric_limits<Sample>;
        const Value scaled = scale == 0 ? value : std::scalbln(value, -long{scale});
        if (!(scaled < static_cast<Value>(Limits::max()))) return Limits::max();
        if (scaled <= static_cast<Value>(Limits::min())) return Limits::min();
        return static_cast<Sample>(std::rint(scaled));
    } else if constexpr (std::is_aggregate_v<Sample>) {
        using Part = decltype(Sample::re);
        return {demote<Part>(value.real(), scale), demote<Part>(value.imag(), scale)};
    } else {
        return static_cast<Sample>(value);
    }
}

}  // namespace vec
}  // namespace kvx
