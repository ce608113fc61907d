// ITU-T G.711 companding between 16-bit linear samples and 8-bit mu-law or A-law codes.
#pragma once

#include <cstdint>

#include "primitives/dispatch/primitive_status.h"

namespace kvx {

PrimitiveStatus convert_mulaw_to_s16(const uint8_t* src, int16_t* dst, int n);
PrimitiveStatus convert_alaw_to_s16(const uint8_t* src, int16_t* dst, int n);
PrimitiveStatus convert_s16_to_mulaw(const int16_t* src, uint8_t* dst, int n);
PrimitiveStatus convert_s16_to_alaw(const int16_t* src, uint8_t* dst, int n);

}  // namespace kvx
