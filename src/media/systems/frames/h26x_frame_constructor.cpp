/*
 * Frames run from one picture start code to the next, and are refused until the header of one
 * parses into the track's video record.
 */
#include "media/systems/frames/h26x_frame_constructor.h"

#include <cstring>

#include "media/h26x/headers/description.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {

H26xFrameConstructor::H26xFrameConstructor(TrackInfo& track)
    : VideoFrameConstructor(track, {.look_ahead = kStartCodeSize}), is_h261_(track.type == TrackType::kH261) {}

void H26xFrameConstructor::Reset() {
    VideoFrameConstructor::Reset();
    synchronised_ = false;
}

size_t H26xFrameConstructor::find_code(ByteSpan bytes) const {
    // The 20 bits of H.261 or the 22 of H.263, behind their first zero byte.
    const uint16_t code = is_h261_ ? 0x0100 : 0x0080;
    const uint16_t mask = is_h261_ ? 0xFFF0 : 0xFFFC;
    for (size_t at = 0; at + kStartCodePrefixSize <= bytes.size(); ++at) {
        // Stops two bytes short of the end, so that the two bytes loaded behind the zero lie in
        // the buffer.
        const auto* zero = static_cast<const uint8_t*>(std::memchr(&bytes[at], 0, bytes.size() - at - 2));
        if (!zero) break;
        at = zero - bytes.data();
        // For H.263, 00 00 82 loads 0x0082, which masks to 0x0080 and matches; 00 00 84 doesn't.
        // In 00 00 00 80 the first zero fails and the second matches, at 1.
        if ((load_be<uint16_t>(zero + 1) & mask) == code) return at;
    }
    return bytes.size();
}

std::optional<FrameConstructor::Offset> H26xFrameConstructor::on_start_code(Offset offset, ByteSpan) {
    if (has_picture()) return offset;
    open_frame(offset);
    start_picture(offset, FrameType::kNone);
    return std::nullopt;
}

bool H26xFrameConstructor::accept(Frame& frame, size_t) {
    const auto parse_header = is_h261_ ? parse_h261_picture_header : parse_h263_picture_header;
    // Once one header has parsed, later ones aren't read here, so a damaged one doesn't cost its
    // frame.
    if (!synchronised_) synchronised_ = parse_header(frame.bytes, *track().video()) == Status::kOk;
    return synchronised_;
}

}  // namespace kvx
