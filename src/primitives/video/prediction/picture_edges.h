// What lies outside a reference picture: its nearest edge sample.
#pragma once

#include <cstdint>

#include "primitives/memory/plane.h"

namespace kvx {

struct Margins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

/// Repeats the edge samples of `plane` into the memory around it.
void extend_edges(Plane<uint8_t> plane, Margins margins);

/// Fills `block` with the samples of `reference` from (x, y) on, which may lie any distance outside it.
void copy_block_clamped(Plane<const uint8_t> reference, int x, int y, Plane<uint8_t> block);

}  // namespace kvx
