// Streams of random but legal macroblocks, with the tools that no encoder at hand uses: field pictures mixed with frame
// pictures, 16x8 and dual-prime prediction, concealment vectors, matrix extensions and MPEG-1's whole-sample vectors.
#pragma once

#include "media/mpeg2/headers/sequence_header.h"
#include "support/files.h"

namespace kvx::mpeg2 {

/// 13 frames in two groups, of 80x128 samples. MPEG-1 for no chroma format.
support::Bytes random_stream(unsigned seed, std::optional<ChromaFormat> chroma_format);

}  // namespace kvx::mpeg2
