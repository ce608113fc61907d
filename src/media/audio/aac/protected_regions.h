// The parts of a raw data block that the CRC of ADTS covers (ISO/IEC 13818-7, 8.1.1.1).
#pragma once

#include <algorithm>
#include <vector>

#include "media/audio/crc16.h"

namespace kvx::aac {

/// Collected while a block is read or written. Positions are bits from the block's start, and exclude id_syn_ele.
class ProtectedRegions {
public:
    void clear() { regions_.clear(); }

    void add_channel_element(size_t start, size_t end) { regions_.push_back({start, end, 192}); }
    /// The second channel stream of a pair, after the pair itself.
    void add_second_stream(size_t start, size_t end) { regions_.push_back({start, end, 128}); }
    /// A program config or data stream element.
    void add_whole_element(size_t start, size_t end) { regions_.push_back({start, end, end - start}); }

    void feed(ByteSpan block, Crc16& crc) const {
        for (const Region& region : regions_) {
            const size_t present = std::min(region.end - region.start, region.covered_bits);
            crc.update_bits(block, region.start, present);
            crc.update_zeros(region.covered_bits - present);
        }
    }

private:
    struct Region {
        size_t start;
        size_t end;
        size_t covered_bits;  ///< a shorter region is completed with zeros
    };

    std::vector<Region> regions_;
};

}  // namespace kvx::aac
