// The slice data of CABAC pictures (7.3.4), and what candidates for the next macroblock would add to it.
#pragma once

#include <memory>
#include <vector>

#include "media/h264enc/entropy/cabac_coder.h"
#include "media/h264enc/entropy/macroblock_layer.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::h264::enc {

/// absMvdComp, saturated.
struct MvdMagnitude {
    uint8_t x = 0;
    uint8_t y = 0;
};

/// By list and 4x4 block in raster order.
using MvdMagnitudes = std::array<std::array<MvdMagnitude, 16>, 2>;

/// What the coding of a macroblock needs of earlier ones, beyond their Macroblock records.
struct CabacHistory {
    std::vector<MvdMagnitudes> mvds;  ///< Of the latest macroblock in each column.
    int qp;
    bool qp_changed = false;  ///< The previous macroblock had an mb_qp_delta other than 0.
};

class CabacWriter {
public:
    /// `bits` holds the slice header.
    CabacWriter(const SliceSyntax& slice, const SliceHeader& header, BitWriter& bits);
    CabacWriter(const CabacWriter&) = delete;
    CabacWriter& operator=(const CabacWriter&) = delete;

    const CabacContexts& contexts() const { return contexts_; }

    /// Returns the macroblock's quantiser as a decoder sees it: the previous one if it has no mb_qp_delta.
    int write(const PlacedMacroblock& placed);

    void finish();

private:
    friend class CabacEstimate;

    void make_room();

    const SliceSyntax& slice_;
    BitWriter& bits_;
    CabacContexts contexts_;
    CabacHistory history_;
    /// Left uncleared, as a slice's thousands of bytes would be for each slice: the encoder reads only bytes it wrote.
    std::unique_ptr<uint8_t[]> bytes_;
    size_t room_;
    CabacEncoder encoder_;
    bool started_ = false;
};

/// Counts syntax on a copy of a writer's contexts. Each operation returns whole bits, and leaves the contexts adapted
/// for the next one.
class CabacEstimate {
public:
    explicit CabacEstimate(const CabacWriter& writer) : writer_(&writer), contexts_(writer.contexts_) {}

    int macroblock(const PlacedMacroblock& placed);

    /// The mode and the levels of the Intra_4x4 or Intra_8x8 block that starts with luma4x4BlkIdx `index`.
    int intra_block(const PlacedMacroblock& placed, int index);

    /// The chroma prediction mode and the chroma levels.
    int intra_chroma(const PlacedMacroblock& placed);

private:
    template <typename Syntax>
    int count(const PlacedMacroblock& placed, Syntax syntax);

    const CabacWriter* writer_;
    CabacContexts contexts_;
};

}  // namespace kvx::h264::enc
