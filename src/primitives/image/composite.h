// Alpha compositing of 8-bit images with the operators of Porter and Duff.
//
// A pixel is three colour bytes in any order and an alpha, 255 for opaque. Results are always premultiplied, and every
// division by 255 rounds down. A destination may be one of its sources.
#pragma once

#include <cstdint>

#include "primitives/dispatch/primitive_status.h"
#include "primitives/memory/plane.h"

namespace kvx {

/// The bytes of a pixel; its alpha is the last.
inline constexpr int kCompositePixelBytes = 4;
inline constexpr int kCompositeAlphaByte = 3;

/// A operator B. The first six take straight colours, the others colours already multiplied by their alpha.
enum class CompositeOperation {
    kOver,
    kIn,
    kOut,
    kAtop,
    kXor,
    kPlus,
    kOverPremultiplied,
    kInPremultiplied,
    kOutPremultiplied,
    kAtopPremultiplied,
    kXorPremultiplied,
    kPlusPremultiplied,
};

/// Widths count bytes, four to a pixel; see rowwise.h.
PrimitiveStatus alpha_composite_u8c4(Plane<const uint8_t> a, Plane<const uint8_t> b, Plane<uint8_t> dst,
                                     CompositeOperation operation);

// Single rows with other sources of alpha. These trust their arguments; `n` counts pixels or samples.

/// One alpha for each image. The fourth byte of each destination pixel stays as it is.
void composite_const_row_u8c4(CompositeOperation operation, const uint8_t* a, uint8_t alpha_a, const uint8_t* b,
                              uint8_t alpha_b, uint8_t* dst, int n);
/// One alpha for each row of single samples.
void composite_const_row_u8(CompositeOperation operation, const uint8_t* a, uint8_t alpha_a, const uint8_t* b,
                            uint8_t alpha_b, uint8_t* dst, int n);
/// A colour plane of pictures with separate alpha planes.
void composite_planes_row_u8(CompositeOperation operation, const uint8_t* a, const uint8_t* alpha_a, const uint8_t* b,
                             const uint8_t* alpha_b, uint8_t* dst, int n);
/// The alpha plane of such pictures.
void composite_alpha_row_u8(CompositeOperation operation, const uint8_t* alpha_a, const uint8_t* alpha_b, uint8_t* dst,
                            int n);

/// dst = x * y / 255
void multiply_rows_u8(const uint8_t* x, const uint8_t* y, uint8_t* dst, int n);
void multiply_const_row_u8(const uint8_t* src, uint8_t* dst, uint8_t alpha, int n);
/// Multiplies the colours of each pixel by its alpha.
void premultiply_row_u8c4(const uint8_t* src, uint8_t* dst, int n);
/// Multiplies the colours by `alpha`, which becomes the alpha of every pixel.
void premultiply_const_row_u8c4(const uint8_t* src, uint8_t* dst, uint8_t alpha, int n);

}  // namespace kvx
