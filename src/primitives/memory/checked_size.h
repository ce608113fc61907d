// Arithmetic on sizes, some of which come from files.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>

namespace kvx {

/// A byte or element count that remembers whether any operand was negative or any step overflowed:
///
///     const auto bytes = (CheckedSize(width) * height * 4 + header).fit<int32_t>();
class CheckedSize {
public:
    template <std::integral T>
    constexpr CheckedSize(T value) : valid_(!__builtin_add_overflow(value, 0, &value_)) {}

    friend constexpr CheckedSize operator+(CheckedSize a, CheckedSize b) {
        a.valid_ = !__builtin_add_overflow(a.value_, b.value_, &a.value_) && a.valid_ && b.valid_;
        return a;
    }
    friend constexpr CheckedSize operator*(CheckedSize a, CheckedSize b) {
        a.valid_ = !__builtin_mul_overflow(a.value_, b.value_, &a.value_) && a.valid_ && b.valid_;
        return a;
    }
    constexpr CheckedSize& operator+=(CheckedSize other) { return *this = *this + other; }

    /// The exact value, if a `T` holds it.
    template <std::integral T>
    constexpr std::optional<T> fit() const {
        T result = 0;
        if (!valid_ || __builtin_add_overflow(value_, 0, &result)) return std::nullopt;
        return result;
    }

private:
    uint64_t value_ = 0;
    bool valid_;
};

/// For a value that is not negative and a positive divisor.
template <std::integral T>
constexpr T ceil_div(T value, std::type_identity_t<T> divisor) {
    return value / divisor + (value % divisor != 0);
}

template <std::integral T>
constexpr T round_up(T value, std::type_identity_t<T> multiple) {
    return ceil_div(value, multiple) * multiple;
}

}  // namespace kvx
