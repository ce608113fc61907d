// How the 576 lines of a granule fall into scalefactor bands and Huffman regions, and how the scalefactors are packed.
#pragma once

#include <array>
#include <vector>

#include "media/audio/mpeg/layer3/side_info.h"

namespace kvx::mpa {

inline constexpr int kLongBands = 22;
inline constexpr int kShortBands = 13;
inline constexpr int kMaxBands = kShortWindows * kShortBands;

/// A run of lines with one scalefactor. The three windows of a short band follow each other.
struct Band {
    static constexpr int kLong = -1;

    int start;
    int width;
    int window;

    int end() const { return start + width; }
    /// Where line `i` of a short band lies when the spectrum is ordered by frequency first, then by window.
    int interleaved_line(int i) const { return start - window * width + kShortWindows * i + window; }
};

/// In the order of the bitstream, as are the scalefactors. The highest band of each window has none.
using Bands = std::vector<Band>;
using Scalefactors = std::array<uint8_t, kMaxBands>;

/// The bands at one sample rate.
struct BandTables {
    Bands long_bands;
    Bands short_bands;
    Bands mixed_bands;
    int mixed_long_lines = 0;

    static const BandTables& of(const FrameHeader& header);

    const Bands& bands(const GranuleInfo& granule) const {
        return !granule.is_short() ? long_bands : granule.mixed_block_flag ? mixed_bands : short_bands;
    }
    /// The start of a long band, or the end of the granule.
    int long_edge(int band) const { return band < kLongBands ? long_bands[band].start : kGranuleLines; }
    /// The first lines of the three big-value regions, and their end.
    std::array<int, 4> region_edges(const GranuleInfo& granule) const;
};

/// What preflag adds to the scalefactors of long blocks (Table B.6).
inline constexpr std::array<uint8_t, kLongBands> kPretab = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                            1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

/// What scalefac_compress says: the scalefactors come in four runs of `count` fields of `slen` bits.
struct ScalefactorFormat {
    std::array<int, 4> count{};
    std::array<int, 4> slen{};
    bool implies_preflag = false;

    int bits() const { return count[0] * slen[0] + count[1] * slen[1] + count[2] * slen[2] + count[3] * slen[3]; }
};

/// `carries_positions` is for the right channel under intensity stereo.
ScalefactorFormat scalefactor_format(const GranuleInfo& granule, bool lsf, bool carries_positions = false);

}  // namespace kvx::mpa
