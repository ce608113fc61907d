// Floats side by side in one register, at any width. Lanes compute exactly what single floats do, so code written
// with them gives the same bits at every width, and hence in every variant.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#include "primitives/dispatch/variant_scope.h"

namespace kvx {
KVX_VARIANT_BEGIN

template <int Width>
struct LaneTypes {
    using Floats [[gnu::vector_size(Width * sizeof(float))]] = float;
    using InMemory [[gnu::vector_size(Width * sizeof(float)), gnu::aligned(alignof(float)), gnu::may_alias]] = float;
};

template <int Width>
using Lanes = typename LaneTypes<Width>::Floats;

/// The widest register of this variant.
inline constexpr int kLanes = kVariant >= Variant::kAvx ? 8 : 4;

template <typename V>
inline constexpr int kWidthOf = sizeof(V) / sizeof(float);

template <int Width>
inline Lanes<Width> load_lanes(const float* src) {
    return *reinterpret_cast<const typename LaneTypes<Width>::InMemory*>(src);
}

/// `*src` in every lane. Spreading a float that is already in a register takes AVX two shuffles; this takes a load.
template <int Width>
inline Lanes<Width> load_broadcast(const float* src) {
    if constexpr (Width == 8) {
        return Lanes<8>(_mm256_broadcast_ss(src));
    } else if constexpr (Width == 4) {
        return Lanes<4>(_mm_load1_ps(src));
    } else {
        return *src - Lanes<Width>{};
    }
}

template <typename V>
inline void store_lanes(float* dst, V lanes) {
    *reinterpret_cast<typename LaneTypes<kWidthOf<V>>::InMemory*>(dst) = lanes;
}

/// Lane i of the result is lane Pattern::source(i, width) of `a` followed by `b`.
template <typename Pattern, typename V, int... I>
inline V shuffle(V a, V b, std::integer_sequence<int, I...>) {
    return __builtin_shufflevector(a, b, Pattern::source(I, kWidthOf<V>)...);
}

template <typename Pattern, typename V>
inline V shuffle(V a, V b) {
    if constexpr (kWidthOf<V> == 1) {
        return Pattern::source(0, 1) == 0 ? a : b;
    } else {
        return shuffle<Pattern>(a, b, std::make_integer_sequence<int, kWidthOf<V>>{});
    }
}

struct Backwards {
    static constexpr int source(int i, int width) { return width - 1 - i; }
};

template <int Parity>
struct EverySecond {
    static constexpr int source(int i, int) { return 2 * i + Parity; }
};

/// The first or second half of: `Run` lanes of a, `Run` lanes of b, the next `Run` of a, and so on.
template <int Run, int Half>
struct Alternating {
    static constexpr int source(int i, int width) {
        const int run = (Half * width + i) / Run;
        return run % 2 * width + run / 2 * Run + i % Run;
    }
};

template <typename V>
inline V reversed(V lanes) {
    return shuffle<Backwards>(lanes, lanes);
}

/// src[Parity], src[2 + Parity], ... from 2 * Width floats.
template <int Width, int Parity>
inline Lanes<Width> load_every_second(const float* src) {
    return shuffle<EverySecond<Parity>>(load_lanes<Width>(src), load_lanes<Width>(src + Width));
}

/// Stores a[0], b[0], a[1], b[1], ..., or likewise in runs of several lanes.
template <int Run = 1, typename V>
inline void store_alternating(float* dst, V a, V b) {
    store_lanes(dst, shuffle<Alternating<Run, 0>>(a, b));
    store_lanes(dst + kWidthOf<V>, shuffle<Alternating<Run, 1>>(a, b));
}

/// Complex numbers with their real parts in one register and their imaginary parts in another.
template <int Width>
struct ComplexLanes {
    Lanes<Width> re, im;

    ComplexLanes operator+(const ComplexLanes& z) const { return {re + z.re, im + z.im}; }
    ComplexLanes operator-(const ComplexLanes& z) const { return {re - z.re, im - z.im}; }
    ComplexLanes operator*(const ComplexLanes& z) const { return {re * z.re - im * z.im, re * z.im + im * z.re}; }
};

/// Loads from anything with the float arrays `re` and `im`.
template <int Width, typename Split>
inline ComplexLanes<Width> load_complex(const Split& src, int i) {
    return {load_lanes<Width>(&src.re[i]), load_lanes<Width>(&src.im[i])};
}

template <int Width, typename Split>
inline void store_complex(const Split& dst, int i, const ComplexLanes<Width>& z) {
    store_lanes(&dst.re[i], z.re);
    store_lanes(&dst.im[i], z.im);
}

KVX_VARIANT_END
}  // namespace kvx
