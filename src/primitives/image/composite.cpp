/*
 * Composites picture A with picture B in 8-bit samples, under six operators that each take either
 * straight or premultiplied colours. `with_blend` turns the run-time operation into a `Blend`
 * type, whose `colour` and `alpha` both rest on `combine`, and the loop over pixels runs inside
 * the body it calls. Colours come out premultiplied in either form. `alpha_composite_u8c4` checks
 * its arguments, while the row routines check nothing and leave sizes and pointers to the caller.
 */
#include "primitives/image/composite.h"

#include <algorithm>

#include "primitives/image/rowwise.h"

namespace kvx {
namespace {

constexpr int kOperatorCount = 6;
// Codes 0 to 5 take straight colours and 6 to 11 premultiplied ones, so codes that differ by 6
// share an operator.
constexpr int kOperationCount = 2 * kOperatorCount;

/// x * y / 255, rounded down; every step fits 16 bits.
constexpr uint8_t multiply(uint8_t x, uint8_t y) {
    const auto product = static_cast<uint16_t>(x * y);
    // For 128 * 128 = 16384 this is (16384 + 64 + 1) >> 8 = 64. A factor of 255 returns the other
    // factor unchanged, so full opacity loses nothing.
    return static_cast<uint8_t>(static_cast<uint16_t>(product + (product >> 8) + 1) >> 8);
}

constexpr uint8_t add_saturated(uint8_t x, uint8_t y) {
    // ~x is 255 - x, the room left above x: 200 + 100 adds only 55 and gives 255.
    return static_cast<uint8_t>(x + std::min(y, static_cast<uint8_t>(~x)));
}

/// The formulas of one operation.
template <int Code>
struct Blend {
    static constexpr auto kOperator = static_cast<CompositeOperation>(Code % kOperatorCount);

    /// Of premultiplied values.
    static uint8_t combine(uint8_t a, uint8_t alpha_a, uint8_t b, uint8_t alpha_b) {
        const uint8_t a_in_b = multiply(a, alpha_b);
        const uint8_t a_out_b = multiply(a, 255 - alpha_b);
        const uint8_t b_out_a = multiply(b, 255 - alpha_a);
        switch (kOperator) {
            case CompositeOperation::kOver: return add_saturated(a, b_out_a);
            case CompositeOperation::kIn: return a_in_b;
            case CompositeOperation::kOut: return a_out_b;
            case CompositeOperation::kAtop: return add_saturated(a_in_b, b_out_a);
            case CompositeOperation::kXor: return add_saturated(a_out_b, b_out_a);
            default: return add_saturated(a, b);
        }
    }

    // Straight colours are multiplied by their own alpha first. With a = 200, alpha_a = 128, b =
    // 100 and alpha_b = 255, straight Over gives 100 + 49 = 149. The premultiplied form takes 200
    // as it is and gives 249.
    static uint8_t colour(uint8_t a, uint8_t alpha_a, uint8_t b, uint8_t alpha_b) {
        if (Code >= kOperatorCount) return combine(a, alpha_a, b, alpha_b);
        return combine(multiply(a, alpha_a), alpha_a, multiply(b, alpha_b), alpha_b);
    }

    /// Atop keeps B's coverage exactly, which the sum of its two rounded terms would not.
    static uint8_t alpha(uint8_t alpha_a, uint8_t alpha_b) {
        // With both alphas 128 the Atop sum would be 64 + 63 = 127. The other operators treat
        // alpha as a premultiplied colour equal to its own coverage.
        return kOperator == CompositeOperation::kAtop ? alpha_b : combine(alpha_a, alpha_a, alpha_b, alpha_b);
    }
};

/// Calls `body` with the Blend of `operation`, so that its loop is compiled for that operation alone.
template <int Code = 0, typename Body>
void with_blend(CompositeOperation operation, Body body) {
    if (static_cast<int>(operation) == Code) return body(Blend<Code>{});
    // The recursion tries the codes in turn and ends after the last. An operation outside the
    // range never reaches `body`, so the row routines then write nothing.
    if constexpr (Code + 1 < kOperationCount) with_blend<Code + 1>(operation, body);
}

template <typename Blend>
void composite_pixels(const uint8_t* a, const uint8_t* b, uint8_t* dst, int bytes) {
    for (int i = 0; i < bytes; i += kCompositePixelBytes) {
        // The whole pixel is computed before any of it is stored, so `dst` may be the same row as
        // `a` or `b`. The loops rely on alpha being the pixel's last byte.
        uint8_t pixel[kCompositePixelBytes];
        for (int c = 0; c < kCompositeAlphaByte; ++c)
            pixel[c] = Blend::colour(a[i + c], a[i + kCompositeAlphaByte], b[i + c], b[i + kCompositeAlphaByte]);
        pixel[kCompositeAlphaByte] = Blend::alpha(a[i + kCompositeAlphaByte], b[i + kCompositeAlphaByte]);
        for (int c = 0; c < kCompositePixelBytes; ++c) dst[i + c] = pixel[c];
    }
}

// `alpha` comes by value, so it survives when `dst` overwrites `src`.
void premultiply_pixel(const uint8_t* src, uint8_t alpha, uint8_t* dst) {
    for (int c = 0; c < kCompositeAlphaByte; ++c) dst[c] = multiply(src[c], alpha);
    dst[kCompositeAlphaByte] = alpha;
}

}  // namespace

PrimitiveStatus alpha_composite_u8c4(Plane<const uint8_t> a, Plane<const uint8_t> b, Plane<uint8_t> dst,
                                     CompositeOperation operation) {
    if (const auto status = image::check(dst, a, b); failed(status)) return status;
    if (dst.width % kCompositePixelBytes != 0) return PrimitiveStatus::kBadSize;
    // The unsigned cast turns a negative code into a huge one, so one comparison rejects both ends
    // of the range.
    if (static_cast<unsigned>(operation) >= kOperationCount) return PrimitiveStatus::kBadCompositeOperation;
    with_blend(operation, [=]<typename Blend>(Blend) {
        for (int y = 0; y < dst.height; ++y) composite_pixels<Blend>(a.row(y), b.row(y), dst.row(y), dst.width);
    });
    return PrimitiveStatus::kOk;
}

void composite_const_row_u8c4(CompositeOperation operation, const uint8_t* a, uint8_t alpha_a, const uint8_t* b,
                              uint8_t alpha_b, uint8_t* dst, int n) {
    with_blend(operation, [=](auto blend) {
        // One alpha covers each whole source, so the alpha bytes of `a` and `b` are not used and
        // that of `dst` keeps its value.
        for (int i = 0; i < n * kCompositePixelBytes; ++i)
            if (i % kCompositePixelBytes != kCompositeAlphaByte) dst[i] = blend.colour(a[i], alpha_a, b[i], alpha_b);
    });
}

void composite_const_row_u8(CompositeOperation operation, const uint8_t* a, uint8_t alpha_a, const uint8_t* b,
                            uint8_t alpha_b, uint8_t* dst, int n) {
    with_blend(operation, [=](auto blend) {
        for (int i = 0; i < n; ++i) dst[i] = blend.colour(a[i], alpha_a, b[i], alpha_b);
    });
}

// Each sample has its own alpha from a separate plane. This writes colour only;
// `composite_alpha_row_u8` computes the matching alpha.
void composite_planes_row_u8(CompositeOperation operation, const uint8_t* a, const uint8_t* alpha_a, const uint8_t* b,
                             const uint8_t* alpha_b, uint8_t* dst, int n) {
    with_blend(operation, [=](auto blend) {
        for (int i = 0; i < n; ++i) dst[i] = blend.colour(a[i], alpha_a[i], b[i], alpha_b[i]);
    });
}

void composite_alpha_row_u8(CompositeOperation operation, const uint8_t* alpha_a, const uint8_t* alpha_b, uint8_t* dst,
                            int n) {
    with_blend(operation, [=](auto blend) {
        for (int i = 0; i < n; ++i) dst[i] = blend.alpha(alpha_a[i], alpha_b[i]);
    });
}

void multiply_rows_u8(const uint8_t* x, const uint8_t* y, uint8_t* dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = multiply(x[i], y[i]);
}

void multiply_const_row_u8(const uint8_t* src, uint8_t* dst, uint8_t alpha, int n) {
    for (int i = 0; i < n; ++i) dst[i] = multiply(src[i], alpha);
}

void premultiply_row_u8c4(const uint8_t* src, uint8_t* dst, int n) {
    for (int i = 0; i < n * kCompositePixelBytes; i += kCompositePixelBytes)
        premultiply_pixel(src + i, src[i + kCompositeAlphaByte], dst + i);
}

// The given alpha replaces the pixel's own, which is ignored, and is also stored in the result.
void premultiply_const_row_u8c4(const uint8_t* src, uint8_t* dst, uint8_t alpha, int n) {
    for (int i = 0; i < n * kCompositePixelBytes; i += kCompositePixelBytes) premultiply_pixel(src + i, alpha, dst + i);
}

}  // namespace kvx
