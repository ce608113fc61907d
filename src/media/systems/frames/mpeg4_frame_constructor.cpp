#include "media/systems/frames/mpeg4_frame_constructor.h"

#include "media/mpeg4/headers/description.h"
#include "media/mpeg4/headers/start_codes.h"
#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

using namespace mpeg4::start_code;

/// The start code and vop_coding_type
constexpr size_t kVopTypeEnd = 5;

FrameType vop_type(ByteSpan vop) {
    constexpr FrameType kTypes[] = {FrameType::kI, FrameType::kP, FrameType::kB, FrameType::kD};
    return vop.size() < kVopTypeEnd ? FrameType::kNone : kTypes[static_cast<int>(mpeg4::vop_coding_type(vop[4]))];
}

}  // namespace

Mpeg4FrameConstructor::Mpeg4FrameConstructor(TrackInfo& track)
    : VideoFrameConstructor(track, {.look_ahead = kVopTypeEnd}) {}

void Mpeg4FrameConstructor::Reset() {
    VideoFrameConstructor::Reset();
    synchronised_ = false;
}

std::optional<FrameConstructor::Offset> Mpeg4FrameConstructor::on_start_code(Offset offset, ByteSpan bytes) {
    const uint8_t code = bytes[kStartCodePrefixSize];
    if (has_picture()) {
        const bool ends_frame = code == kVop || code == kVisualObjectSequence;
        // While nothing can be decoded, a layer header must not hide behind the plane before it.
        return ends_frame || (!synchronised_ && code <= kLastVideoObjectLayer) ? std::optional(offset) : std::nullopt;
    }
    if (!frame_is_open() && (code == kVop || code == kVisualObjectSequence || code <= kLastVideoObjectLayer))
        open_frame(offset);
    if (code == kVop) start_picture(offset, vop_type(bytes));
    return std::nullopt;
}

bool Mpeg4FrameConstructor::accept(Frame& frame, size_t picture_offset) {
    const ByteSpan headers = ByteSpan(frame.bytes).first(picture_offset);
    if (parse_mpeg4_vol_header(headers, *track().video()) == Status::kOk) synchronised_ = true;
    return synchronised_ && allowed_at_rate(frame.type);
}

}  // namespace kvx
