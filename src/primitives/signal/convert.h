// Sample format conversions between floats and integers.
//
// A scale multiplies by 2^-scale. Integer results saturate, and a NaN gives 0. 24-bit samples are three bytes each,
// the least significant first.
#pragma once

#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

enum class RoundingMode { kTowardZero = 0, kNearestEven = 1, kNearestAway = 2 };

KVX_PRIMITIVE(convert_u8_to_f32, PrimitiveStatus(const uint8_t* src, float* dst, int n));
KVX_PRIMITIVE(convert_s8_to_f32, PrimitiveStatus(const int8_t* src, float* dst, int n));
KVX_PRIMITIVE(convert_u16_to_f32, PrimitiveStatus(const uint16_t* src, float* dst, int n));
KVX_PRIMITIVE(convert_s16_to_f32, PrimitiveStatus(const int16_t* src, float* dst, int n));
KVX_PRIMITIVE(convert_u24_to_f32, PrimitiveStatus(const uint8_t* src, float* dst, int n));
KVX_PRIMITIVE(convert_s24_to_f32, PrimitiveStatus(const uint8_t* src, float* dst, int n));

/// The scale is limited so that every result stays finite. 32-bit samples may be converted in place.
KVX_PRIMITIVE(convert_s16_to_f32_scaled, PrimitiveStatus(const int16_t* src, float* dst, int n, int scale));
KVX_PRIMITIVE(convert_s32_to_f32_scaled, PrimitiveStatus(const int32_t* src, float* dst, int n, int scale));

KVX_PRIMITIVE(convert_f32_to_u8_scaled,
              PrimitiveStatus(const float* src, uint8_t* dst, int n, RoundingMode mode, int scale));
KVX_PRIMITIVE(convert_f32_to_s8_scaled,
              PrimitiveStatus(const float* src, int8_t* dst, int n, RoundingMode mode, int scale));
KVX_PRIMITIVE(convert_f32_to_u16_scaled,
              PrimitiveStatus(const float* src, uint16_t* dst, int n, RoundingMode mode, int scale));
KVX_PRIMITIVE(convert_f32_to_s16_scaled,
              PrimitiveStatus(const float* src, int16_t* dst, int n, RoundingMode mode, int scale));
KVX_PRIMITIVE(convert_f32_to_s32_scaled,
              PrimitiveStatus(const float* src, int32_t* dst, int n, RoundingMode mode, int scale));

// The rest round to nearest, halves to even.

KVX_PRIMITIVE(convert_f32_to_u24_scaled, PrimitiveStatus(const float* src, uint8_t* dst, int n, int scale));
KVX_PRIMITIVE(convert_f32_to_s24_scaled, PrimitiveStatus(const float* src, uint8_t* dst, int n, int scale));

/// dst = src * c
KVX_PRIMITIVE(mul_const_f32_to_s16_sat, PrimitiveStatus(const float* src, int16_t* dst, int n, float c));

/// dst[i * channel_count + c] = channels[c][i] for i < length
KVX_PRIMITIVE(convert_f32_planar_to_s16_interleaved,
              PrimitiveStatus(const float* const* channels, int channel_count, int length, int16_t* dst));

}  // namespace kvx
