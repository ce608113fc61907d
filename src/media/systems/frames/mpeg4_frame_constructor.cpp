#include "media/systems/frames/mpeg4_frame_constructor.h"

#include <utility>

#include "media/mpeg4/headers/description.h"
#include "media/mpeg4/headers/start_codes.h"
#include "media/mpeg4/headers/vop_clock.h"
#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

using namespace mpeg4::start_code;

/// The start code and vop_coding_type
constexpr size_t kVopTypeEnd = 5;

/// Whether a start code begins a header that belongs to the VOP behind it.
constexpr bool heads_vop(uint8_t code) {
    return code == kVisualObjectSequence || code == kVisualObject || code == kGroupOfVop ||
           code <= kLastVideoObjectLayer;
}

FrameType vop_type(ByteSpan vop) {
    constexpr FrameType kTypes[] = {FrameType::kI, FrameType::kP, FrameType::kB, FrameType::kD};
    return vop.size() < kVopTypeEnd ? FrameType::kNone : kTypes[static_cast<int>(mpeg4::vop_coding_type(vop[4]))];
}

}  // namespace

Mpeg4FrameConstructor::Mpeg4FrameConstructor(TrackInfo& track)
    : VideoFrameConstructor(track, {.look_ahead = kVopTypeEnd}) {}

void Mpeg4FrameConstructor::DropUnparsedData() {
    VideoFrameConstructor::DropUnparsedData();
    user_data_.reset();
}

void Mpeg4FrameConstructor::Reset() {
    VideoFrameConstructor::Reset();
    synchronised_ = false;
    clock_.reset();
    least_step_.restart();
}

// The headers of a sequence, an object, a layer and a group belong to the VOP that follows them (ISO/IEC 14496-2
// 6.2.1, 6.2.2), so a unit begins with those in front of its VOP, and with the user data in front of them. User data
// that no header follows is the last VOP's. The end of a sequence stays behind the VOP that ends it.
std::optional<FrameConstructor::Offset> Mpeg4FrameConstructor::on_start_code(Offset offset, ByteSpan bytes) {
    const uint8_t code = bytes[kStartCodePrefixSize];
    if (has_picture()) {
        if (code == kUserData) {
            if (!user_data_) user_data_ = offset;
            return std::nullopt;
        }
        if (heads_vop(code)) return user_data_.value_or(offset);
        user_data_.reset();
        return code == kVop ? std::optional(offset) : std::nullopt;
    }
    if (!frame_is_open() && (code == kVop || heads_vop(code))) open_frame(user_data_.value_or(offset));
    user_data_.reset();
    if (code == kVop) start_picture(offset, vop_type(bytes));
    return std::nullopt;
}

bool Mpeg4FrameConstructor::accept(Frame& frame, size_t picture_offset) {
    const ByteSpan headers = ByteSpan(frame.bytes).first(picture_offset);
    // The track is described by its first layer header, and by the plane behind it the order of interlaced fields,
    // which only planes state. A later one, as where recordings of other sizes were joined, only clocks the planes
    // that follow it.
    VideoStreamRecord layer_record = *track().video();
    const Status layer =
        headers.empty() ? Status::kNeedMoreInput
                        : parse_mpeg4_vol_header(headers, layer_record, ByteSpan(frame.bytes).subspan(picture_offset));
    if (layer == Status::kOk) {
        if (!std::exchange(described_, true)) *track().video() = layer_record;
        synchronised_ = true;
        mpeg4::find_video_object_layer(headers, layer_.emplace());
    } else if (layer == Status::kUnsupported && !synchronised_) {
        // The stream is MPEG-4 Visual still, and a job that takes it is refused by the layer's shape.
        mpeg4::VideoObjectLayer unsupported;
        mpeg4::find_video_object_layer(headers, unsupported);
        track().refusal = mpeg4::shape_refusal(unsupported);
        synchronised_ = true;
    }
    if (!synchronised_) return false;
    for (ByteSpan rest = headers, unit; !(unit = next_start_code_unit(rest)).empty();) {
        if (unit[0] != kGroupOfVop) continue;
        BitReader bits(unit.subspan(1));
        clock_.read_group_of_vop(bits);
    }
    clock_plane(ByteSpan(frame.bytes).subspan(picture_offset));
    return allowed_at_rate(frame.type);
}

void Mpeg4FrameConstructor::clock_plane(ByteSpan plane) {
    if (!layer_ || layer_->vop_time_increment_resolution == 0 || plane.size() <= kStartCodeSize) return;
    BitReader bits(plane.subspan(kStartCodeSize));
    const std::optional<mpeg4::VopHeaderStart> vop = mpeg4::parse_vop_header_start(bits, *layer_);
    if (!vop) return;
    const int64_t ticks = clock_.advance(*vop, *layer_);
    const auto resolution = static_cast<double>(layer_->vop_time_increment_resolution);
    note_display_time(ticks, 1 / resolution);
    if (layer_->fixed_vop_time_increment != 0) return;
    least_step_.next(ticks);
    // A layer header that repeats has just described the track anew, without a rate.
    if (least_step_.ticks() != 0) track().video()->frame_rate = resolution / static_cast<double>(least_step_.ticks());
}

}  // namespace kvx
