// Opens a unit of an MPEG video or systems stream.
#pragma once

#include "primitives/bitstream/bit_writer.h"

namespace kvx {

/// 00 00 01 `code`. Fills the current byte with zeros first.
inline void write_start_code(BitWriter& bits, uint8_t code) {
    bits.align();
    bits.write(0x100 | code, 32);
}

}  // namespace kvx
