// CRC-32 with the generator polynomial 0x04C11DB7, in both bit orders.
//
// The running value is the complement of the CRC register: start it at 0, and pass it on to continue over more bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "primitives/dispatch/primitive_status.h"

namespace kvx {

/// Most significant bit first. The complement of the result is the CRC_32 of ISO/IEC 13818-1 Annex A.
PrimitiveStatus crc32_msb_first(const uint8_t* src, int n, uint32_t* running);

/// Of a message of `bytes` bytes whose register, most significant bit first, ends `change` away from the one that its
/// checksum tells: the bit, counted from the message's first, whose flip alone makes that change, where one does. The
/// register is linear in the message's bits, whatever it starts from: the bit at distance d from the end changes it by
/// x^(d+32) mod the polynomial. Up to 512 MiB no two bits change it alike, so one flipped bit is told; up to 11 KiB no
/// two bits change it as one does, so two flipped bits are never taken for one.
std::optional<size_t> crc32_msb_first_flipped_bit(size_t bytes, uint32_t change);

/// Least significant bit first: the CRC-32 of ISO/IEC 3309.
PrimitiveStatus crc32_reflected(const uint8_t* src, int n, uint32_t* running);

}  // namespace kvx
