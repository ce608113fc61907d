// The clock of a video object layer, which gives each plane its time from its header (ISO/IEC 14496-2 6.3.5).
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::mpeg4 {

class VopClock {
public:
    void reset() { second_ = earlier_second_ = 0; }

    /// The time_code of a group of planes, from which the next reference plane's modulo_time_base counts (6.2.4).
    void read_group_of_vop(BitReader& bits) {
        const int hours = bits.read(5), minutes = bits.read(6);
        if (!bits.read_flag()) return;
        second_ = std::max<int64_t>(second_, (hours * 60 + minutes) * 60 + bits.read(6));
    }

    /// The plane's time in units of vop_time_increment_resolution. A B plane's seconds count from the reference plane
    /// before the last.
    int64_t advance(const VopHeaderStart& vop, const VideoObjectLayer& layer) {
        const bool is_b = vop.coding_type == VopCodingType::kB;
        if (!is_b) earlier_second_ = std::exchange(second_, second_ + vop.modulo_time_base);
        const int64_t second = is_b ? earlier_second_ + vop.modulo_time_base : second_;
        return second * layer.vop_time_increment_resolution + vop.vop_time_increment;
    }

private:
    int64_t second_ = 0;          ///< The whole second of the last reference plane or group,
    int64_t earlier_second_ = 0;  ///< and that from which B planes count.
};

}  // namespace kvx::mpeg4
