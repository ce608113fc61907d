// The macroblock records of the picture being decoded.
#pragma once

#include <bit>
#include <vector>

#include "media/h264dec/macroblocks/macroblock.h"

namespace kvx::h264 {

/// Keeps only the most recent rows, which then stay in the cache. The places just outside the left, right and top edges
/// exist too, and belong to no slice.
class MacroblockGrid {
public:
    /// Starts a picture of which at least `rows` rows are needed at a time, counting those above the top edge.
    void start(int width, int rows) {
        const unsigned kept_rows = std::bit_ceil(static_cast<unsigned>(rows));
        stride_ = width + 2;
        row_mask_ = static_cast<int>(kept_rows) - 1;
        records_.resize(stride_ * kept_rows);
        for (Macroblock& record : records_) record.slice = Macroblock::kNotDecoded;
    }

    Macroblock& at(int x, int y) { return records_[index(x, y)]; }
    const Macroblock& at(int x, int y) const { return records_[index(x, y)]; }
    /// The records of a row lie side by side: row(y)[x] is at(x, y), from x = -1 to the width.
    const Macroblock* row(int y) const { return &at(0, y); }

private:
    size_t index(int x, int y) const { return (y & row_mask_) * stride_ + x + 1; }

    std::vector<Macroblock> records_;
    int stride_ = 0;
    int row_mask_ = 0;
};

}  // namespace kvx::h264
