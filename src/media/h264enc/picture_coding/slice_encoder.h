// Encodes one slice: decides, codes and writes its macroblocks in order.
#pragma once

#include "media/h264enc/decision/b_candidates.h"
#include "media/h264enc/macroblock_coding/macroblock_context.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::h264::enc {

/// Each is written by a thread of its own, and so has its cache lines to itself.
struct alignas(64) CodedSlice {
    SliceHeader header;
    BitWriter payload;
    DirectModeStatistics direct_statistics{};
};

/// Codes the macroblocks from `slice.header.first_mb_in_slice` up to `end`, and fills in the rest of `slice`.
template <typename Sample>
void EncodeSlice(const PictureJob& job, int end, CodedSlice& slice);

}  // namespace kvx::h264::enc
