#include "media/systems/frames/mpeg2_frame_constructor.h"

#include "media/mpeg2/headers/description.h"
#include "media/mpeg2/headers/start_codes.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

using namespace mpeg2::start_code;

/// The start code, temporal_reference and picture_coding_type
constexpr size_t kPictureTypeEnd = 6;

FrameType picture_type(ByteSpan picture) {
    const auto type = static_cast<FrameType>(picture.size() >= kPictureTypeEnd ? picture[5] >> 3 & 7 : 0);
    return type <= FrameType::kD ? type : FrameType::kNone;
}

bool starts_frame(uint8_t code) {
    return code == kSequenceHeader || code == kGroup || code == kPicture;
}

/// The sequence header that opens `frame`, with its extensions and user data.
ByteSpan sequence_headers(ByteSpan frame) {
    size_t end = find_start_code(frame, kStartCodePrefixSize);
    while (end + kStartCodePrefixSize < frame.size() && !starts_frame(frame[end + kStartCodePrefixSize]))
        end = find_start_code(frame, end + kStartCodePrefixSize);
    return frame.first(end);
}

}  // namespace

Mpeg2FrameConstructor::Mpeg2FrameConstructor(TrackInfo& track)
    : VideoFrameConstructor(track, {.look_ahead = kPictureTypeEnd, .pads_last_frame = true}) {}

void Mpeg2FrameConstructor::Reset() {
    VideoFrameConstructor::Reset();
    synchronised_ = false;
    leading_.reset();
}

std::optional<FrameConstructor::Offset> Mpeg2FrameConstructor::on_start_code(Offset offset, ByteSpan bytes) {
    const uint8_t code = bytes[kStartCodePrefixSize];
    if (has_picture()) return starts_frame(code) || code == kSequenceEnd ? std::optional(offset) : std::nullopt;

    if (code == kSequenceHeader || (described_ && code == kPicture && picture_type(bytes) == FrameType::kI))
        synchronised_ = true;
    if (!synchronised_ || !starts_frame(code)) {
        // A picture that is passed over must not leave its times to the next.
        if (code == kPicture) take_times(offset);
        return std::nullopt;
    }
    if (!frame_is_open() || (!described_ && code == kSequenceHeader)) open_frame(offset);
    if (code == kPicture) start_picture(offset, picture_type(bytes));
    return std::nullopt;
}

bool Mpeg2FrameConstructor::accept(Frame& frame, size_t) {
    if (!described_) synchronised_ = described_ = describe(frame.bytes);
    return described_ && leading_.decodable(frame.bytes) && allowed_at_rate(frame.type);
}

bool Mpeg2FrameConstructor::describe(ByteSpan frame) {
    VideoStreamRecord& record = *track().video();
    if (parse_mpeg2_sequence_header(frame, record) != Status::kOk) return false;
    if (record.interlace_type != InterlaceType::kProgressive) parse_mpeg2_picture_coding_extension(frame, record);
    track().type = video_stream_type_to_track_type(record.stream_type);
    const ByteSpan header = sequence_headers(frame);
    if (track().header.empty()) track().header.assign(header.begin(), header.end());
    return true;
}

}  // namespace kvx
