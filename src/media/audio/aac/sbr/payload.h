// Where the SBR data of an element lies in its raw data block.
#pragma once

#include "primitives/bitstream/bit_reader.h"

namespace kvx::aac::sbr {

/// The bytes of the block must outlive it.
struct Payload {
    BitReader bits;
    size_t end;  ///< as a position of `bits`
};

}  // namespace kvx::aac::sbr
