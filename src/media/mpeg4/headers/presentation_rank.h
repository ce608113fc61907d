// Where each plane of a video object layer stands in the order of presentation, told by coding types alone.
#pragma once

#include <cstdint>

#include "media/mpeg4/headers/vop_header.h"

namespace kvx::mpeg4 {

/// A B-VOP is shown at once, and a reference when the next reference comes (ISO/IEC 14496-2 6.3.5). Fed the planes in
/// the order of decoding, it gives ranks that increase in the order of presentation.
class PresentationRank {
public:
    int64_t next(VopCodingType type) {
        const bool is_b = type == VopCodingType::kB;
        if (!is_b) ++references_;
        return 2 * references_ - (is_b ? 1 : 0);
    }

    /// How many reference planes came so far.
    int64_t references() const { return references_; }

private:
    int64_t references_ = 0;
};

}  // namespace kvx::mpeg4
