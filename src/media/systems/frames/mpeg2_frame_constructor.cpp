#include "media/systems/frames/mpeg2_frame_constructor.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "media/mpeg2/headers/damaged_picture_headers.h"
#include "media/mpeg2/headers/description.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_header.h"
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
    : VideoFrameConstructor(track, {.look_ahead = kPictureTypeEnd}) {}

void Mpeg2FrameConstructor::Reset() {
    VideoFrameConstructor::Reset();
    synchronised_ = false;
    leading_.reset();
    clock_ = mpeg2::MpegVideoClock(progressive_sequence_);
}

std::optional<FrameConstructor::Offset> Mpeg2FrameConstructor::on_start_code(Offset offset, ByteSpan bytes) {
    const uint8_t code = bytes[kStartCodePrefixSize];
    // The end code of a sequence closes the video_sequence() whose last picture it follows (ISO/IEC 13818-2 6.2.1),
    // and stays with that picture, so that a copy keeps it.
    if (has_picture() && code == kSequenceEnd) return offset + kStartCodeSize;
    if (has_picture()) {
        std::optional<uint8_t> next;
        if (boundary_.needs_next(code)) {
            const size_t at = find_start_code(bytes, kStartCodeSize);
            if (at + kStartCodeSize <= bytes.size()) {
                next = bytes[at + kStartCodePrefixSize];
            } else if (!ended()) {
                look_further(bytes);
                return std::nullopt;
            }
        }
        return boundary_.begins_next(code, next) ? std::optional(offset) : std::nullopt;
    }
    if (code == kExtension && frame_is_open()) boundary_.mark_mpeg2();

    // Decoding begins at a sequence header (ISO/IEC 13818-2 6.1.1.6), where a seek enters. Read from the start, an I
    // picture of a described stream is one too, as in a recording that begins within a group.
    if (code == kSequenceHeader ||
        (described_ && reads_from_start() && code == kPicture && picture_type(bytes) == FrameType::kI))
        synchronised_ = true;
    if (!synchronised_ || !starts_frame(code)) {
        // A picture that is passed over must not leave its times to the next.
        if (code == kPicture) take_times(offset);
        return std::nullopt;
    }
    if (!frame_is_open() || (!described_ && code == kSequenceHeader)) open_frame(offset);
    if (code == kPicture) {
        start_picture(offset, picture_type(bytes));
        boundary_.start_picture();
    }
    return std::nullopt;
}

bool Mpeg2FrameConstructor::accept(Frame& frame, size_t picture_offset) {
    sequence_.mend_repeat(frame.bytes);
    // A coding type that damage set is told by the picture's coding extension.
    if (const auto picture = mpeg2::read_picture_headers(
            mpeg2::UnitReader(ByteSpan(frame.bytes).subspan(picture_offset)), progressive_sequence_))
        frame.type = static_cast<FrameType>(picture->header.picture_coding_type);
    if (described_) settle_size(frame.bytes);
    if (!described_) synchronised_ = described_ = describe(frame.bytes);
    if (described_) clock_picture(frame.bytes);
    // The pictures' own count of fields (ISO/IEC 13818-2 6.3.10) tells how long each is shown: stamps that lie many
    // times further apart were stretched by their writer, and the pictures play at the rate of the stamps.
    constexpr double kLeastStretch = 2;
    double& described_rate = track().video()->frame_rate;
    if (const double stretch = stamp_stretch(); stretch > kLeastStretch && frame_rate_ > 0) {
        if (!stated_rate_) stated_rate_ = described_rate;
        described_rate = frame_rate_ / stretch;
    } else if (stated_rate_) {
        described_rate = *std::exchange(stated_rate_, std::nullopt);
    }
    // Read backward, group by group, the pictures that predict from the group before are the host's to keep.
    const bool decodable = rate() < 0 || leading_.decodable(frame.bytes);
    // Where a stream was cut at a group, its writer may restamp the leading pictures that it can't drop, so that no
    // time falls before the cut; the pictures that follow place the rest.
    if (!decodable && reads_from_start()) disown_stamp();
    return described_ && decodable && allowed_at_rate(frame.type);
}

void Mpeg2FrameConstructor::Restate(std::span<uint8_t> bytes) {
    // The track has been described, or its frames have begun to leave: a size settled later would change neither.
    sequence_.restate_size(bytes);
    sequence_.end_doubt();
    track().picture_size_doubted = false;
    if (!restates_rate_) return;
    sequence_.state_rate(track().video()->frame_rate);
    sequence_.restate_rate(bytes);
}

bool Mpeg2FrameConstructor::describe(ByteSpan frame) {
    VideoStreamRecord& record = *track().video();
    // A header whose rate damage took leaves the rate to the stamps, as the reader measures them, and to a default
    // before; the next header that names one sets the clock.
    const bool rate_unstated = names_no_frame_rate(frame);
    const double measured = track().frame_rate_unstated ? record.frame_rate : 0;
    const int code_in_place = rate_unstated ? std::max(mpeg2::frame_rate_code_of(measured),
                                                       mpeg2::frame_rate_code_of(VideoStreamRecord::kDefaultFrameRate))
                                            : 0;
    if (parse_mpeg2_sequence_header(frame, record, code_in_place) != Status::kOk) return false;
    track().frame_rate_unstated = rate_unstated;
    restates_rate_ = rate_unstated;
    record.bit_rate_is_estimate |= record.bit_rate > 0 && marks_variable_rate(frame);
    progressive_sequence_ = record.interlace_type == InterlaceType::kProgressive;
    frame_rate_ = rate_unstated ? 0 : record.frame_rate;
    clock_ = mpeg2::MpegVideoClock(progressive_sequence_);
    if (record.interlace_type != InterlaceType::kProgressive) parse_mpeg2_picture_coding_extension(frame, record);
    track().type = video_stream_type_to_track_type(record.stream_type);
    const ByteSpan header = sequence_headers(frame);
    if (track().header.empty()) {
        track().header.assign(header.begin(), header.end());
        track().picture_size_doubted = sequence_.doubt_size(frame);
    }
    return true;
}

void Mpeg2FrameConstructor::settle_size(ByteSpan frame) {
    if (!sequence_.doubts_size()) return;
    if (sequence_.settle_size(frame)) {
        VideoStreamRecord settled;
        VideoStreamRecord& record = *track().video();
        if (parse_mpeg2_sequence_header(frame, settled, mpeg2::frame_rate_code_of(record.frame_rate)) == Status::kOk)
            std::tie(record.width, record.height, record.aspect_width, record.aspect_height) =
                std::tuple(settled.width, settled.height, settled.aspect_width, settled.aspect_height);
    }
    track().picture_size_doubted = sequence_.doubts_size();
}

// The clock counts fields. A picture that the rate or a missing reference leaves out keeps its place in it, so that
// those after it keep theirs.
void Mpeg2FrameConstructor::clock_picture(ByteSpan frame) {
    bool starts_group = false, has_sequence_header = false;
    mpeg2::UnitReader units(frame);
    for (; !units.at_end() && !units.is(kPicture); units.next()) {
        starts_group |= units.is(kGroup);
        has_sequence_header |= units.is(kSequenceHeader);
    }
    if (units.at_end()) return;
    VideoStreamRecord sequence;
    if (has_sequence_header && parse_mpeg2_sequence_header(frame, sequence) == Status::kOk) {
        frame_rate_ = sequence.frame_rate;
        // Behind a first header that named none, the first rate named is the stream's.
        if (std::exchange(track().frame_rate_unstated, false)) track().video()->frame_rate = frame_rate_;
    }
    const double frame_rate = frame_rate_;
    const auto picture = mpeg2::read_picture_headers(units, progressive_sequence_);
    if (!picture || frame_rate <= 0) return;
    const mpeg2::PictureCodingExtension& coding = picture->coding;
    const bool is_field = coding.picture_structure != mpeg2::PictureStructure::kFrame;
    const int fields = is_field ? 1 : mpeg2::fields_shown(coding, progressive_sequence_);
    note_display_time(clock_.next(picture->header, coding, starts_group).presentation, 1 / (2 * frame_rate), fields);
}

}  // namespace kvx
