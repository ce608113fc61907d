/*
 * Computes dot products of float and 16-bit integer vectors. The float versions share one template
 * that spreads the products over sixteen partial sums and joins them in a fixed order, while the
 * sum type sets the precision. The integer version adds exactly in 64 bits, with a vector loop for
 * whole groups of eight, and rounds once at the end.
 */
#include "primitives/signal/dot_product.h"

#include <algorithm>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/signal/elementwise.h"
#include "primitives/signal/fixed_point.h"
#include "primitives/signal/lanes_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

/// Four partial sums.
template <typename Sum>
struct Quad {
    using Sums [[gnu::vector_size(4 * sizeof(Sum))]] = Sum;
    Sums sums{};

    void add_products(const float* a, const float* b) {
        // Both factors are widened before the multiplication, so with double sums each product of
        // two floats is exact.
        sums += __builtin_convertvector(load_lanes<4>(a), Sums) * __builtin_convertvector(load_lanes<4>(b), Sums);
    }
};

template <typename Sum>
PrimitiveStatus dot_product(const float* a, const float* b, int n, Sum* result) {
    if (const auto status = vec::check(n, a, b, result); failed(status)) return status;
    Quad<Sum> partial[4];
    int i = 0;
    for (; i <= n - 16; i += 16)
        for (int q = 0; q < 4; ++q) partial[q].add_products(a + i + 4 * q, b + i + 4 * q);
    // With n = 23, the loop above takes 16 products, this one adds 4 to the first quad, and the
    // last 3 are added singly after the reduction.
    for (; i <= n - 4; i += 4) partial[0].add_products(a + i, b + i);

    // Float addition is not associative, so regrouping these sums can change the last bits of the
    // result.
    const auto lanes = (partial[0].sums + partial[1].sums) + (partial[2].sums + partial[3].sums);
    Sum sum = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    for (; i < n; ++i) sum += Sum{a[i]} * b[i];
    *result = sum;
    return PrimitiveStatus::kOk;
}

/// The sum of the first `n` products, n a multiple of 8.
int64_t sum_products_x86(const int16_t* a, const int16_t* b, int n) {
    __m128i sums = _mm_setzero_si128();
    for (int i = 0; i < n; i += 8) {
        // Two products sum to at most 2^31 and to more than -2^31, so their negation fits 32 bits.
        const __m128i pairs = _mm_sub_epi32(_mm_setzero_si128(), _mm_madd_epi16(load16(a + i), load16(b + i)));
        const __m128i signs = _mm_srai_epi32(pairs, 31);
        // Interleaving with the sign words widens to 64 bits, and subtracting the negated pairs
        // adds the products. Four inputs of -32768 make a pair of 2^31, which wraps to -2^31.
        // Negation leaves that pattern, now the right value.
        sums = _mm_sub_epi64(sums, _mm_add_epi64(_mm_unpacklo_epi32(pairs, signs), _mm_unpackhi_epi32(pairs, signs)));
    }
    return sums[0] + sums[1];
}

}  // namespace

PrimitiveStatus dot_product_f32(const float* a, const float* b, int n, float* result) {
    return dot_product(a, b, n, result);
}

PrimitiveStatus dot_product_f32_f64(const float* a, const float* b, int n, double* result) {
    return dot_product(a, b, n, result);
}

PrimitiveStatus dot_product_s16_scaled(const int16_t* a, const int16_t* b, int n, int32_t* result, int scale) {
    if (const auto status = vec::check(n, a, b, result); failed(status)) return status;
    // Below SSE3 the count is 0, so the vector sum is 0 and the loop below takes every element.
    const int vectorised = kVariant >= Variant::kSse3 ? n - n % 8 : 0;
    int64_t sum = sum_products_x86(a, b, vectorised);
    for (int i = vectorised; i < n; ++i) sum += a[i] * b[i];
    *result = vec::rescale<int32_t>(sum, std::clamp(scale, -31, 31));
    return PrimitiveStatus::kOk;
}

KVX_VARIANT_END
}  // namespace kvx
