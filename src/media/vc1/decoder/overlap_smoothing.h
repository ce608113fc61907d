// Smooths the edges between intra blocks (SMPTE 421M 8.5), on their samples as they were before clipping.
#pragma once

#include "media/vc1/coding/macroblock.h"

namespace kvx::vc1 {

class OverlapSmoothing {
public:
    OverlapSmoothing(const PictureHeader& header, const MacroblockGrid& grid, const Planes& picture);

    /// Takes an intra block of the current macroblock, centred on zero. `finish_row` writes it to the picture.
    void keep(int block, const int16_t* samples);
    void finish_row();

private:
    /// The last lines of the row above lie before those of the current one.
    static constexpr int kKeptLines = 2;

    bool is_smoothed(int plane, int column, int row) const;
    void finish_plane(int plane);

    const MacroblockGrid& grid_;
    const Planes picture_;
    const bool smooths_horizontal_edges_;
    std::vector<int16_t> storage_;
    std::array<Plane<int16_t>, 3> row_;
};

}  // namespace kvx::vc1
