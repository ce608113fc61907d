#include "media/systems/frames/mpeg2_frame_constructor.h"

#include <algorithm>
#include <vector>

#include "media/mpeg2/headers/description.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/start_codes.h"
#include "media/mpeg2/headers/unit_reader.h"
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

struct PictureInGroup {
    bool starts_group = false;
    int temporal_reference = 0;
};

std::optional<PictureInGroup> group_and_reference(ByteSpan frame) {
    PictureInGroup picture;
    mpeg2::UnitReader units(frame);
    for (; !units.at_end() && !units.is(kPicture); units.next()) picture.starts_group |= units.is(kGroup);
    if (units.at_end()) return std::nullopt;
    BitReader bits = units.bits();
    const auto header = mpeg2::parse_picture_header(bits);
    if (!header) return std::nullopt;
    picture.temporal_reference = header->temporal_reference;
    return picture;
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
    placed_ = false;
    unplaced_.clear();
    ready_.clear();
}

// Where the input begins within a packet, the stamp of the first pictures may be cut away with its header, and no
// stamped picture before them tells their times. They wait for the first stamped picture of their group, and take
// their presentation times from it by the distance of their temporal_reference (ISO/IEC 13818-2 6.3.9).
std::optional<Frame> Mpeg2FrameConstructor::cut_frame() {
    while (ready_.empty()) {
        auto frame = VideoFrameConstructor::cut_frame();
        if (!frame) {
            if (!ended()) return std::nullopt;
            ready_.swap(unplaced_);
            break;
        }
        if (placed_ || frame->times.known()) {
            placed_ = placed_ || frame->times.known();
            if (!unplaced_.empty()) place_unplaced(*frame);
            ready_.swap(unplaced_);
            ready_.push_back(std::move(*frame));
        } else if (unplaced_.push_back(std::move(*frame)); unplaced_.size() > kMaxUnplaced) {
            ready_.swap(unplaced_);
        }
    }
    if (ready_.empty()) return std::nullopt;
    Frame frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

void Mpeg2FrameConstructor::place_unplaced(const Frame& stamped) {
    const double frame_rate = track().video() ? track().video()->frame_rate : 0;
    const auto anchor = group_and_reference(stamped.bytes);
    if (frame_rate <= 0 || !anchor) return;
    // Temporal references count within a group, so only the pictures of the last group that began are placed.
    std::vector<std::pair<Frame*, int>> group;
    int last_shown = 0;
    for (auto it = unplaced_.rbegin(); it != unplaced_.rend(); ++it) {
        const auto picture = group_and_reference(it->bytes);
        if (!picture) return;
        group.emplace_back(&*it, picture->temporal_reference);
        last_shown = std::max(last_shown, picture->temporal_reference);
        if (picture->starts_group) break;
    }
    for (const auto& [frame, temporal_reference] : group) {
        // In the stamped picture's group; or in the one before, whose last picture is shown just before the first
        // of the next.
        const int frames = anchor->starts_group ? -anchor->temporal_reference - (last_shown - temporal_reference + 1)
                                                : temporal_reference - anchor->temporal_reference;
        frame->times.presentation = std::max(0.0, stamped.times.presentation + frames / frame_rate);
    }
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
    // Read backward, group by group, the pictures that predict from the group before are the host's to keep.
    const bool decodable = rate() < 0 || leading_.decodable(frame.bytes);
    return described_ && decodable && allowed_at_rate(frame.type);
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
