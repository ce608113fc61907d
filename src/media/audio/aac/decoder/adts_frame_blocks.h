// Where each raw data block of an ADTS frame lies, for a writer that stores them one to a sample (ISO/IEC 14496-3,
// 1.A.2). With protection, the header gives the position of every block but the first, and each block is followed by
// its CRC; without it, only parsing a block tells where it ends.
#pragma once

#include <array>
#include <span>

#include "media/audio/aac/headers/adts_header.h"

namespace kvx::aac {

/// The blocks of one frame: no more than four, as number_of_raw_data_blocks_in_frame has two bits.
class RawDataBlocks {
public:
    void add(ByteSpan block) { blocks_[count_++] = block; }

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const ByteSpan& operator[](size_t i) const { return blocks_[i]; }
    const ByteSpan* begin() const { return blocks_.data(); }
    const ByteSpan* end() const { return blocks_.data() + count_; }

private:
    std::array<ByteSpan, 4> blocks_;
    size_t count_ = 0;
};

/// The raw data blocks of `frame`, which begins with `header`, in their order and without their CRCs. Where one can't
/// be found, by its position or by parsing, the last block given is the rest of the frame from there, as it is where
/// the end of the stream cut the frame short. Nothing for a frame that holds no more than its header.
RawDataBlocks adts_raw_data_blocks(const AdtsHeader& header, ByteSpan frame);

}  // namespace kvx::aac
