// Reads the scalefactors and the Huffman code bits of one channel in one granule, and requantises its spectrum
// (ISO/IEC 11172-3, 2.4.3.4.5 to 2.4.3.4.7).
#pragma once

#include "media/audio/mpeg/layer3/scalefactor_bands.h"

namespace kvx::mpa {

struct GranuleChannel {
    GranuleInfo info;
    ScalefactorFormat format;
    Scalefactors scalefactors{};
    Spectrum spectrum{};  ///< on the 16-bit scale
    int limit = 0;        ///< All lines from here on are zero.
};

/// `channel` has its `info` and `format`. The runs of scalefactors that `scfsi` marks keep their values. False for a
/// Huffman table that doesn't exist.
bool read_main_data(BitReader bits, const BandTables& tables, int scfsi, GranuleChannel& channel);

}  // namespace kvx::mpa
