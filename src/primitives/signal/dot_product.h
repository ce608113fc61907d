// Dot products. The order of the additions is fixed, so the result is the same in every variant and at any alignment.
#pragma once

#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

/// Products and sums in single precision.
KVX_PRIMITIVE(dot_product_f32, PrimitiveStatus(const float* a, const float* b, int n, float* result));

/// Products and sums in double precision.
KVX_PRIMITIVE(dot_product_f32_f64, PrimitiveStatus(const float* a, const float* b, int n, double* result));

/// The exact sum times 2^-scale, rounded half to even and saturated. Scales beyond +-31 act as +-31.
KVX_PRIMITIVE(dot_product_s16_scaled,
              PrimitiveStatus(const int16_t* a, const int16_t* b, int n, int32_t* result, int scale));

}  // namespace kvx
