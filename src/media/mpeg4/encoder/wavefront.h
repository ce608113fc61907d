// Codes the macroblocks of a VOP on several threads, a row on each, so that every macroblock comes after those left
// of, above left of, above and above right of it. Those are all that the prediction of vectors and of intra
// coefficients looks at, so each macroblock sees what it would see in a raster scan.
#pragma once

#include <functional>

#include "media/h26x/macroblock/macroblock.h"
#include "media/video/workers.h"

namespace kvx::mpeg4 {

/// What the thread of one row changes at every macroblock, on cache lines of its own: lines shared with the next
/// row's would go back and forth between their processors.
template <typename T>
struct alignas(64) RowOwn {
    T value;
};

/// Calls `code(at)` for every macroblock, from left to right within a row. A `false` ends the row, and the rows
/// below it then wait for it no longer. Without `rows_wait` they never do.
void code_in_wavefront(Workers& workers, int columns, int rows, bool rows_wait,
                       const std::function<bool(h26x::MacroblockPosition)>& code);

}  // namespace kvx::mpeg4
