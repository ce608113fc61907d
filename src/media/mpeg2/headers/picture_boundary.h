// Where the units of one coded picture end, and those in front of the next begin.
#pragma once

#include <cstdint>

#include "media/mpeg2/headers/start_codes.h"

namespace kvx::mpeg2 {

/// A picture ends at the next picture, group or sequence header (ISO/IEC 13818-2 6.2.2). In MPEG-2 a
/// picture_coding_extension follows every picture header, and the slices follow it: a picture start code in front of
/// both is damage within the picture, as that of an extension start code that one bit turned into one, and no picture
/// of its own.
class PictureBoundary {
public:
    explicit PictureBoundary(bool is_mpeg2 = false) : is_mpeg2_(is_mpeg2) {}

    /// The stream's sequence header has its extension.
    void mark_mpeg2() { is_mpeg2_ = true; }
    /// A picture header was read.
    void start_picture() { bare_ = true; }
    /// Whether the unit of `code`, behind the header of the picture, begins what follows it.
    bool begins_next(uint8_t code) {
        using namespace start_code;
        if (code == kPicture && bare_ && is_mpeg2_) return false;
        bare_ &= code != kExtension && (code < kFirstSlice || code > kLastSlice);
        return code == kPicture || code == kGroup || code == kSequenceHeader;
    }

private:
    bool is_mpeg2_;
    bool bare_ = false;  ///< Neither an extension nor a slice has come behind the picture's header.
};

}  // namespace kvx::mpeg2
