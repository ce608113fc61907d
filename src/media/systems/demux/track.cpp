#include "media/systems/demux/track.h"

#include "media/hevc/parameter_sets.h"
#include "media/systems/frames/audio_frame_constructor.h"
#include "media/systems/frames/audio_header.h"
#include "media/systems/frames/h264_frame_constructor.h"
#include "media/systems/frames/h26x_frame_constructor.h"
#include "media/systems/frames/mpeg2_frame_constructor.h"
#include "media/systems/frames/mpeg4_frame_constructor.h"
#include "media/systems/syntax/opus_access_unit.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

std::unique_ptr<FrameConstructor> make_constructor(Mpeg2TrackInfo& track, const FrameRules& rules) {
    if (rules.passes_pes_packets) return std::make_unique<PesFrameConstructor>(track);
    if (rules.is_audio_file && is_audio(track.type)) return std::make_unique<PureAudioFrameConstructor>(track);
    switch (track.type) {
        case TrackType::kUnknown: return nullptr;
        case TrackType::kMpeg1Video:
        case TrackType::kMpeg2Video: return std::make_unique<Mpeg2FrameConstructor>(track);
        case TrackType::kMpeg4Video: return std::make_unique<Mpeg4FrameConstructor>(track);
        case TrackType::kH261:
        case TrackType::kH263: return std::make_unique<H26xFrameConstructor>(track);
        case TrackType::kH264: return std::make_unique<H264FrameConstructor>(track);
        // Never decoded: a job that wants them fails before it reads. They are described by what their packets hold,
        // whole: a packet of video holds a picture, as a rule, so that its pictures' stamps tell their rate where
        // their syntax doesn't.
        case TrackType::kOtherVideo:
        case TrackType::kOtherAudio: return std::make_unique<PesFrameConstructor>(track);
        case TrackType::kLpcm:
            if (!track.lpcm_format) return nullptr;
            return std::make_unique<LpcmFrameConstructor>(track, rules.audio_span, *track.lpcm_format);
        default: break;
    }
    if (track.type == TrackType::kAac || track.type >= TrackType::kData)
        return std::make_unique<TimeStampedAudioFrameConstructor>(track);
    if (is_audio(track.type)) return std::make_unique<BufferedAudioFrameConstructor>(track, rules.audio_span);
    return std::make_unique<FrameConstructor>(track);
}

/// Of HEVC, which nothing here decodes, the size, the shape of pixel and the rate of its pictures as the first sequence
/// parameter set in `bytes` states them, where the track tells no size yet. No other coding that a stream carries
/// opens a unit with an HEVC SPS's header.
void describe_undecoded_pictures(ByteSpan bytes, TrackInfo& track) {
    VideoStreamRecord* const video = track.video();
    if (track.type != TrackType::kOtherVideo || !video || video->width > 0) return;
    for (ByteSpan rest = bytes;;) {
        const ByteSpan unit = next_start_code_unit(rest);
        if (unit.empty()) return;
        if (unit.size() < 2 || hevc::nal_unit_type(unit[0]) != hevc::NalUnitType::kSps) continue;
        if (const std::optional<hevc::SequenceDescription> sequence = hevc::describe_sequence(unit)) {
            video->width = sequence->size.width;
            video->height = sequence->size.height;
            video->color_format = sequence->color_format;
            video->aspect_width = sequence->sample_aspect.width;
            video->aspect_height = sequence->sample_aspect.height;
            if (!(video->frame_rate > 0)) video->frame_rate = sequence->picture_rate;
            // Where the sequence states no rate, the pictures' time stamps tell it, as for the other codings.
            track.frame_rate_unstated = !(video->frame_rate > 0);
            return;
        }
    }
}

/// Of Opus, which nothing here decodes, the channels that the packets of its access units code, as far as they have
/// been read, where no descriptor states them: their count isn't stated in the packets.
void describe_undecoded_opus(ByteSpan bytes, Mpeg2TrackInfo& track, opus::StreamCount& streams) {
    AudioStreamRecord* const record = track.audio();
    if (!record || record->stream_type != AudioStreamType::kOpus || track.channels_stated) return;
    for (std::optional<systems::OpusAccessUnit> unit; (unit = systems::parse_opus_access_unit(bytes));
         bytes = bytes.subspan(unit->size))
        streams.note(unit->packet);
    record->channels = streams.channels();
}

size_t footprint(const Frame& frame) {
    return sizeof(Track::QueuedFrame) + frame.bytes.size();
}

}  // namespace

bool Track::CreateFrameConstructor(const FrameRules& rules) {
    if (!constructor_ && (constructor_ = make_constructor(*info_, rules))) {
        constructor_->SetRate(rules.rate);
        constructor_->EnterAt(entered_at_);
    }
    return constructor_ != nullptr;
}

void Track::enqueue(Frame frame, uint64_t serial, TimeStamps read_times) {
    describe_undecoded_sound(frame.bytes, *info_);
    describe_undecoded_pictures(frame.bytes, *info_);
    describe_undecoded_opus(frame.bytes, *info_, opus_streams_);
    ++frame_count_;
    frame_bytes_ += frame.bytes.size();
    queued_bytes_ += footprint(frame);
    queue_.push_back({std::move(frame), serial, read_times});
}

Frame& Track::take() {
    ++taken_count_;
    taken_ = std::move(static_cast<Frame&>(queue_.front()));
    queue_.pop_front();
    queued_bytes_ -= footprint(taken_);
    if (constructor_) constructor_->Restate(taken_.bytes);
    return taken_;
}

void Track::reset(uint64_t position) {
    entered_at_ = position;
    if (constructor_) {
        constructor_->Reset();
        constructor_->EnterAt(position);
    }
    queue_.clear();
    queued_bytes_ = 0;
    taken_count_ = 0;
    own_parser.reset();
    taken_over = false;
}

}  // namespace kvx
