// Where the units of one coded picture end, and those in front of the next begin.
#pragma once

#include <cstdint>
#include <optional>

#include "media/mpeg2/headers/start_codes.h"

namespace kvx::mpeg2 {

/// A picture ends at the next picture, group or sequence header (ISO/IEC 13818-2 6.2.2). In MPEG-2 a
/// picture_coding_extension follows every picture header, and the slices follow it: a picture start code in front of
/// both is damage within the picture, as that of an extension start code that one bit turned into one, and no picture
/// of its own. So is one that a slice follows at once, as one bit makes of the zero bytes in front of a slice.
class PictureBoundary {
public:
    explicit PictureBoundary(bool is_mpeg2 = false) : is_mpeg2_(is_mpeg2) {}

    /// The stream's sequence header has its extension.
    void mark_mpeg2() { is_mpeg2_ = true; }
    /// A picture header was read.
    void start_picture() { bare_ = true; }
    /// Whether `begins_next` judges the unit of `code` by the code of the unit behind it.
    bool needs_next(uint8_t code) const { return code == start_code::kPicture && is_mpeg2_ && !bare_; }
    /// Whether the unit of `code`, behind the header of the picture, begins what follows it. `next` is the code of the
    /// unit behind that one, where the stream holds one.
    bool begins_next(uint8_t code, std::optional<uint8_t> next = std::nullopt) {
        using namespace start_code;
        if (code == kPicture && is_mpeg2_ && (bare_ || (next && *next >= kFirstSlice && *next <= kLastSlice)))
            return false;
        bare_ &= code != kExtension && (code < kFirstSlice || code > kLastSlice);
        return code == kPicture || code == kGroup || code == kSequenceHeader;
    }

private:
    bool is_mpeg2_;
    bool bare_ = false;  ///< Neither an extension nor a slice has come behind the picture's header.
};

}  // namespace kvx::mpeg2
