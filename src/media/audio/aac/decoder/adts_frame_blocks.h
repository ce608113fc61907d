// Where each raw data block of an ADTS frame lies, for a writer that stores them one to a sample (ISO/IEC 14496-3,
// 1.A.2). With protection, the header gives the position of every block but the first, and each block is followed by
// its CRC; without it, only parsing a block tells where it ends.
#pragma once

#include <vector>

#include "media/audio/aac/headers/adts_header.h"

namespace kvx::aac {

/// The raw data blocks of `frame`, which begins with its header, in their order and without their CRCs. Where one
/// can't be found, by its position or by parsing, the last block given is the rest of the frame from there, as it is
/// where the end of the stream cut the frame short. Nothing for a frame that holds no more than its header.
std::vector<ByteSpan> adts_raw_data_blocks(ByteSpan frame);

}  // namespace kvx::aac
