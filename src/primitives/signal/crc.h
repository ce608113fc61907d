// CRC-32 with the generator polynomial 0x04C11DB7, in both bit orders.
//
// The running value is the complement of the CRC register: start it at 0, and pass it on to continue over more bytes.
#pragma once

#include <cstdint>

#include "primitives/dispatch/primitive_status.h"

namespace kvx {

/// Most significant bit first. The complement of the result is the CRC_32 of ISO/IEC 13818-1 Annex A.
PrimitiveStatus crc32_msb_first(const uint8_t* src, int n, uint32_t* running);

/// Least significant bit first: the CRC-32 of ISO/IEC 3309.
PrimitiveStatus crc32_reflected(const uint8_t* src, int n, uint32_t* running);

}  // namespace kvx
