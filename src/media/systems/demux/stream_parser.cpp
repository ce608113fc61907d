/*
 * Serves an elementary stream as a single track with id 0, cut into raw packets. `Init` settles
 * the track's type by peeking, so that reading still begins at the first byte, and for some types
 * also looks for a repeated layer header or counts frames for the duration. `GetNextData` then
 * hands out the input piece by piece, laying the bytes of `in_place_` over those that it reads.
 */
#include "media/systems/demux/stream_parser.h"

#include "media/audio/mpeg/headers/frame_header.h"
#include "media/mpeg4/headers/video_object_layer.h"
#include "media/systems/frames/audio_header.h"

namespace kvx {
namespace {

// Types not listed become `kUnknown`, for which `Init` still adds a track.
TrackType track_type_of(SystemStreamType type) {
    using enum SystemStreamType;
    switch (type) {
        case kMpegAudio:
        case kMpeg1Audio:
        case kMpeg2Audio: return TrackType::kMpegAudio;
        case kMpeg1Video: return TrackType::kMpeg1Video;
        case kMpeg2Video: return TrackType::kMpeg2Video;
        case kMpeg4Video: return TrackType::kMpeg4Video;
        case kH261: return TrackType::kH261;
        case kH263: return TrackType::kH263;
        case kH264: return TrackType::kH264;
        default: return TrackType::kUnknown;
    }
}

/// A header whose frame has a size, and that doesn't use the reserved emphasis.
std::optional<mpa::FrameHeader> countable_header(InputWindow& input, size_t offset) {
    const ByteSpan bytes = input.peek(offset + mpa::kHeaderSize);
    // Near the end `peek` may give fewer bytes than `offset`; the clamp then leaves an empty span
    // instead of one out of range.
    const auto header = mpa::parse_frame_header(bytes.subspan(std::min(offset, bytes.size())));
    return header && !header->is_free_format() && !header->has_reserved_emphasis() ? header : std::nullopt;
}

}  // namespace

void set_track_type(TrackInfo& track, TrackType type) {
    // Comes first, as the records filled in below depend on the type.
    track.SetType(type);
    if (AudioStreamRecord* audio = track.audio()) audio->stream_id = track.stream_id;
    if (VideoStreamRecord* video = track.video()) video->stream_id = track.stream_id;
    if (type == TrackType::kH264) track.video()->stream_subtype = VideoStreamSubtype::kAnnexB;
}

Status StreamParser::Init() {
    TrackType type = track_type_of(type_);
    // The probe takes ADTS and AC-3 for MPEG audio, which their frames tell apart: ADTS has the layer 0 that MPEG
    // audio reserves, and AC-3 a syncword of its own.
    constexpr size_t kTypingBytes = 32 << 10;
    if (type == TrackType::kMpegAudio) {
        const TrackType coding = coding_of_sound_file(input_.peek(kTypingBytes));
        if (coding == TrackType::kAac || coding == TrackType::kAc3) type = coding;
    }
    add_track(0, type);
    if (type == TrackType::kMpeg4Video) find_layer_in_place();
    return type == TrackType::kMpegAudio ? ScanMpegAudioDuration() : Status::kOk;
}

// The repeat of the layer header stands a group of planes on, which at the rates of Advanced Simple Profile's highest
// level is well within the look-ahead.
void StreamParser::find_layer_in_place() {
    constexpr size_t kLookAhead = 4 << 20;
    if (!input_.can_seek()) return;
    const std::optional<RepeatedHeader> layer = mpeg4::find_layer_in_place(input_.peek(kLookAhead));
    // Kept as a position in the whole input, so the replacement also applies when a seek leads
    // back over it.
    if (layer) in_place_ = InPlace{input_.position() + layer->offset, {layer->unit.begin(), layer->unit.end()}};
}

Status StreamParser::GetNextData(PacketInfo& packet) {
    ByteSpan bytes = input_.peek(kRawPacketSize);
    if (bytes.empty()) return input_.end_status();
    // Whether two half-open ranges overlap. Ten bytes in place at 16380 touch both the packet at
    // 0, which takes the first four, and the one at 16384, which takes the other six.
    if (const uint64_t start = input_.position(); in_place_ && in_place_->position < start + bytes.size() &&
                                                  start < in_place_->position + in_place_->bytes.size()) {
        // A member rather than a local, as the payload refers to these bytes after the return.
        changed_packet_.assign(bytes.begin(), bytes.end());
        for (size_t i = 0; i < in_place_->bytes.size(); ++i)
            if (const uint64_t at = in_place_->position + i; at >= start && at < start + bytes.size())
                changed_packet_[at - start] = in_place_->bytes[i];
        bytes = changed_packet_;
    }
    packet = {.track = 0, .payload = {.bytes = bytes, .kind = Payload::Kind::kRaw, .position = input_.position()}};
    input_.skip(bytes.size());
    return Status::kOk;
}

void StreamParser::SetPosition(uint64_t position) {
    if (input_.can_seek()) input_.move_to(position);
}

int StreamParser::FindTrack(int id) const {
    for (int index = 0; index < GetNumberOfTracks(); ++index)
        if (tracks_[index]->stream_id == id) return index;
    return kNoTrack;
}

int StreamParser::add_track(int id, TrackType type) {
    // The vector holds pointers, so a track's description stays where it is when more are added.
    Mpeg2TrackInfo& track = *tracks_.emplace_back(std::make_shared<Mpeg2TrackInfo>());
    track.stream_id = id;
    set_track_type(track, type);
    return GetNumberOfTracks() - 1;
}

Status StreamParser::ScanMpegAudioDuration() {
    if (!input_.can_seek()) return Status::kOk;
    // Scans with a copy, which leaves the parser's own position for the first `GetNextData`.
    InputWindow input = input_;
    std::optional<mpa::FrameHeader> first;
    int64_t frames = 0;
    while (!input.peek(1).empty()) {
        const auto header = countable_header(input, 0);
        if (header && !first) {
            // A chance match in other data could pass for a header, so the first frame counts only
            // if a matching header follows right after it. Later frames need only match the first.
            const auto next = countable_header(input, header->frame_size());
            if (next && next->continues(*header)) first = header;
        }
        const bool is_frame = header && first && header->continues(*first);
        frames += is_frame;
        // Steps over a whole frame, or one byte in search of the next header. Taking the size of
        // what `peek` gives keeps the skip within the input when the last frame is cut off.
        input.skip(input.peek(is_frame ? header->frame_size() : 1).size());
    }
    // 1000 frames of 1152 samples at 44100 Hz give about 26.12 seconds. Without a confirmed first
    // frame the duration stays `kNoTime`.
    if (first) duration_ = static_cast<double>(frames) * first->samples_per_frame() / first->sample_rate();
    return input.error();
}

}  // namespace kvx
