// The slice data of CAVLC pictures (7.3.4, 9.2).
#pragma once

#include <vector>

#include "media/h264enc/entropy/macroblock_layer.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::h264::enc {

/// The largest level that has a level_prefix below 16 in every context. Only the High profiles have longer ones.
inline constexpr int kLargestShortEscapeLevel = 2063;

/// TotalCoeff of a macroblock's 4x4 blocks, from which later blocks choose their code tables.
struct CoefficientCounts {
    /// By plane, and by block in raster order with four to a row.
    std::array<std::array<uint8_t, 16>, 3> planes{};
};

class CavlcWriter {
public:
    /// `bits` holds the slice header.
    CavlcWriter(const SliceSyntax& slice, int slice_qp, BitWriter& bits);

    /// The bits that write() would add.
    int count(const PlacedMacroblock& placed) const;

    /// Returns the macroblock's quantiser as a decoder sees it: the previous one if it has no mb_qp_delta.
    int write(const PlacedMacroblock& placed);

    void finish();

private:
    template <typename Sink>
    CoefficientCounts write_to(Sink& sink, const PlacedMacroblock& placed) const;

    const SliceSyntax& slice_;
    BitWriter& bits_;
    int qp_;
    int skip_run_ = 0;
    std::vector<CoefficientCounts> latest_counts_;  ///< Of the latest macroblock in each column.
};

}  // namespace kvx::h264::enc
