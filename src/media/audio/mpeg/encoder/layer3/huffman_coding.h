// Chooses the regions and the code tables of a granule, and writes its main data (ISO/IEC 11172-3, C.1.5.4.4).
#pragma once

#include "media/audio/mpeg/encoder/layer3/granule.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::mpa {

class MainDataCoder {
public:
    /// An `exhaustive` coder tries every split into regions, and more tables.
    MainDataCoder(const FrameHeader& header, bool exhaustive)
        : tables_(BandTables::of(header)), lsf_(header.is_lsf()), exhaustive_(exhaustive) {}

    bool is_lsf() const { return lsf_; }

    /// Sets scalefac_compress, and gives the bits of the scalefactors. None may exceed 7.
    int choose_scalefactor_format(Granule& granule) const;
    /// Sets the regions and their tables, and gives the Huffman code bits.
    int choose_tables(Granule& granule) const;

    void write(const Granule& granule, BitWriter& bits) const;

private:
    struct Choice {
        int table = 0;
        int bits = 0;
    };

    Choice best_table(const Granule& granule, int start, int end) const;
    void split_by_rule(GranuleInfo& info) const;
    void split_by_search(Granule& granule) const;

    const BandTables& tables_;
    bool lsf_;
    bool exhaustive_;
};

}  // namespace kvx::mpa
