#include "media/systems/mux/multiplex_plan.h"

#include <algorithm>
#include <set>

#include "media/mpeg2/headers/levels.h"

namespace kvx {
namespace {

using namespace systems;

constexpr IdRange kPids = {0x100, 0x1FFE}, kBdavVideoPids = {0x1011, 0x101F}, kBdavAudioPids = {0x1100, 0x111F};
constexpr int kDefaultAudioBitRate = 100'000, kDefaultVideoBitRate = 1'000'000;
constexpr uint16_t kMinPacketSize = 256;
/// Packs arrive at a quarter more than the streams' rates, so that a large picture catches up with its time, and at no
/// less than the rate of the disc that the syntax was made for, in bytes a second: DVD's 10.08 Mbit/s for MPEG-2, a
/// CD's 1.4112 Mbit/s for MPEG-1.
constexpr int64_t kMuxRateMargin = 4, kMinMpeg2MuxRate = 1'260'000, kMinMpeg1MuxRate = 176'400;
/// P-STD_buffer_size_bound counts its unit in 13 bits.
constexpr int64_t kMaxBufferUnits = (1 << 13) - 1;

/// The ranges that are drawn from in one multiplex don't overlap, so one set serves them all.
class MPEG2MuxerIdPool {
public:
    /// 0 reserves nothing.
    bool Reserve(IdRange range, int id) { return id == 0 || (range.contains(id) && used_.insert(id).second); }

    /// The lowest free value, which becomes used; 0 when there is none.
    int Take(IdRange range) {
        for (int id = range.first; id <= range.last; ++id)
            if (used_.insert(id).second) return id;
        return 0;
    }

private:
    std::set<int> used_;
};

MultiplexForm form_of(SystemStreamType type) {
    using enum SystemStreamType;
    switch (type) {
        case kPes:
        case kMpeg1Pes:
        case kMpeg2Pes: return MultiplexForm::kPes;
        case kMpeg1Program:
        case kMpeg2Program: return MultiplexForm::kProgram;
        case kMpeg2Transport: return MultiplexForm::kTransport;
        case kMpeg2TransportTimed:
        case kMpeg2TransportZeroTimed: return MultiplexForm::kBdav;
        default: return MultiplexForm::kElementary;
    }
}

bool suits_elementary_output(const MuxerInput& input, SystemStreamType type) {
    using enum SystemStreamType;
    if (type == kH264 || type == kMpeg4Video || type == kMpegVideo || type == kMpeg2Video) return input.video();
    return type != kMpegAudio || input.audio();
}

StreamType audio_stream_type(const StreamPlan& stream, MultiplexForm form) {
    const AudioStreamType type = stream.audio()->stream_type;
    if (type == AudioStreamType::kAc3) return StreamType::kAc3;
    const bool fits_bdav =
        type == AudioStreamType::kLpcm && bdav_lpcm_codes(stream.lpcm_format(), stream.audio()->channel_mask);
    if (form == MultiplexForm::kBdav) return fits_bdav ? StreamType::kBdavLpcm : StreamType::kNone;
    // Transport streams have no LPCM of their own; players read the discs' form, with its registration.
    if (type == AudioStreamType::kLpcm && form == MultiplexForm::kTransport)
        return fits_bdav ? StreamType::kBdavLpcm : StreamType::kNone;
    if (type == AudioStreamType::kLpcm && dvd_lpcm_format_byte(stream.lpcm_format())) return StreamType::kLpcm;
    if (type == AudioStreamType::kAac && form == MultiplexForm::kTransport) return StreamType::kAdtsAac;
    if (type < AudioStreamType::kMpeg1 || type > AudioStreamType::kMpeg) return StreamType::kNone;
    const bool is_mpeg2 = type >= AudioStreamType::kMpeg2 && type != AudioStreamType::kMpeg;
    return is_mpeg2 ? StreamType::kMpeg2Audio : StreamType::kMpeg1Audio;
}

StreamType video_stream_type(VideoStreamType type, MultiplexForm form) {
    const bool is_bdav = form == MultiplexForm::kBdav, is_transport = form == MultiplexForm::kTransport;
    if (type == VideoStreamType::kMpeg1 && !is_bdav) return StreamType::kMpeg1Video;
    if (type == VideoStreamType::kMpeg2) return StreamType::kMpeg2Video;
    if (type == VideoStreamType::kMpeg4 && is_transport) return StreamType::kMpeg4Video;
    return type == VideoStreamType::kH264 && (is_transport || is_bdav) ? StreamType::kH264 : StreamType::kNone;
}

StreamPlan describe_stream(const MuxerInput& input, MultiplexForm form) {
    StreamPlan stream = {input};
    if (const VideoStreamRecord* video = input.video()) {
        stream.stream_type = video_stream_type(video->stream_type, form);
        stream.bit_rate = video->bit_rate > 0 ? video->bit_rate : kDefaultVideoBitRate;
        stream.frame_rate = video->frame_rate > 0 ? video->frame_rate : VideoStreamRecord::kDefaultFrameRate;
    } else {
        stream.stream_type = audio_stream_type(stream, form);
        stream.bit_rate = input.audio()->bit_rate > 0 ? input.audio()->bit_rate : kDefaultAudioBitRate;
        if (stream.stream_type == StreamType::kLpcm) stream.bit_rate = stream.lpcm_format().bit_rate();
    }
    return stream;
}

int requested_id(const StreamPlan& stream) {
    return stream.video() ? stream.video()->stream_id : stream.audio()->stream_id;
}

bool is_private(const StreamPlan& stream) {
    return stream.stream_type == StreamType::kAc3 || stream.stream_type == StreamType::kLpcm ||
           stream.stream_type == StreamType::kBdavLpcm;
}

/// Where the identifier that tells the stream from the others comes from.
IdRange id_range(const StreamPlan& stream, MultiplexForm form) {
    if (form == MultiplexForm::kBdav) return stream.video() ? kBdavVideoPids : kBdavAudioPids;
    if (form == MultiplexForm::kTransport) return kPids;
    if (stream.stream_type == StreamType::kAc3) return kAc3SubStreamIds;
    if (stream.stream_type == StreamType::kLpcm) return kLpcmSubStreamIds;
    return stream.video() ? kVideoStreamIds : kAudioStreamIds;
}

void set_ids(StreamPlan& stream, int id, const MultiplexPlan& plan) {
    if (plan.is_transport()) {
        stream.pid = id;
        stream.stream_id = (stream.video() ? kVideoStreamIds : kAudioStreamIds).first;
    } else {
        (is_private(stream) ? stream.sub_stream_id : stream.stream_id) = id;
    }
    const bool is_extended = plan.form == MultiplexForm::kBdav && stream.stream_type == StreamType::kAc3;
    if (is_private(stream)) stream.stream_id = is_extended ? stream_id::kExtended : stream_id::kPrivate1;
}

Status assign_ids(MultiplexPlan& plan) {
    MPEG2MuxerIdPool pool;
    const bool is_bdav = plan.form == MultiplexForm::kBdav;
    if (is_bdav) pool.Reserve(kPids, MultiplexPlan::kBdavPcrPid);
    if (plan.is_transport() && !pool.Reserve(kPids, plan.params.program_map_pid)) return Status::kOutOfRange;
    // BDAV fixes the PIDs.
    for (const StreamPlan& stream : plan.streams)
        if (!is_bdav && !pool.Reserve(id_range(stream, plan.form), requested_id(stream))) return Status::kOutOfRange;
    for (StreamPlan& stream : plan.streams) {
        const int id = !is_bdav && requested_id(stream) ? requested_id(stream) : pool.Take(id_range(stream, plan.form));
        if (id == 0) return Status::kOutOfRange;
        set_ids(stream, id, plan);
    }
    const auto video = std::ranges::find_if(plan.streams, [](const StreamPlan& stream) { return stream.video(); });
    plan.pcr_pid = is_bdav                       ? MultiplexPlan::kBdavPcrPid
                   : video != plan.streams.end() ? video->pid
                                                 : plan.streams[0].pid;
    return Status::kOk;
}

/// The rate that a program stream's schedule and buffers make room for: a stream's own, or for pictures whose rate is
/// not known the highest of MPEG-2's main profile (80 Mbit/s, at high level).
int64_t scheduled_bit_rate(const StreamPlan& stream) {
    constexpr int64_t kHighestVideoBitRate = mpeg2::find_level(mpeg2::level::kHigh)->bit_rate;
    return stream.video() && stream.video()->bit_rate <= 0 ? kHighestVideoBitRate : stream.bit_rate;
}

/// A second of each stream, and for pictures no less than DVD's 232 KiB, which hold the largest picture of MPEG-2's
/// main level (a VBV buffer of 1,835,008 bits). The private streams share an entry, which comes last. Buffers of audio
/// count 128 bytes, the others 1024 (2.5.3.6).
std::vector<BufferBound> buffer_bounds(const MultiplexPlan& plan) {
    constexpr int64_t kMinVideoBufferBound = 232 * 1024;
    std::vector<BufferBound> bounds;
    int64_t private_bit_rate = 0;
    for (const StreamPlan& stream : plan.streams) {
        const int64_t bytes = scheduled_bit_rate(stream) / 8;
        if (stream.stream_id == stream_id::kPrivate1)
            private_bit_rate += scheduled_bit_rate(stream);
        else if (stream.video())
            bounds.push_back({stream.stream_id, std::max(bytes, kMinVideoBufferBound), true});
        else
            bounds.push_back({stream.stream_id, bytes, false});
    }
    if (private_bit_rate > 0) bounds.push_back({stream_id::kPrivate1, private_bit_rate / 8, true});
    for (BufferBound& bound : bounds) {
        const int64_t unit = bound.in_kilobytes ? 1024 : 128;
        bound.bytes = std::clamp<int64_t>(bound.bytes / unit, 1, kMaxBufferUnits) * unit;
    }
    return bounds;
}

/// A rate for packs that carry `bytes_per_second` of the streams, with room for their headers.
int64_t pack_rate_for(const MultiplexPlan& plan, int64_t bytes_per_second) {
    const bool is_mpeg1 = plan.params.system_type == SystemStreamType::kMpeg1Program;
    const int64_t least = is_mpeg1 ? kMinMpeg1MuxRate : kMinMpeg2MuxRate;
    const int64_t wanted = std::max(bytes_per_second + bytes_per_second / kMuxRateMargin, least);
    constexpr int64_t kUnit = MultiplexPlan::kRateUnit;
    return std::min((wanted + kUnit - 1) / kUnit * kUnit, MultiplexPlan::kHighestMuxRate);
}

int64_t mux_rate(const MultiplexPlan& plan) {
    int64_t bytes_per_second = 0;
    for (const StreamPlan& stream : plan.streams) bytes_per_second += scheduled_bit_rate(stream) / 8;
    const bool is_mpeg1 = plan.params.system_type == SystemStreamType::kMpeg1Program;
    // A Video CD is read at a CD's rate, and its system stream states that rate (75 sectors of 2352 bytes a second):
    // SCRs that run faster than a drive delivers the packs would starve a player that paces its reading by them. A
    // system stream whose streams fit it with the headers of their packs states it.
    constexpr int64_t kPackHeaders = 12 + 6 + 10;
    const int64_t packet_size = plan.params.packet_size;
    if (is_mpeg1 && bytes_per_second * packet_size <= kMinMpeg1MuxRate * (packet_size - kPackHeaders))
        return kMinMpeg1MuxRate;
    return pack_rate_for(plan, bytes_per_second);
}

/// The most that a stream may bring in a second: pictures, what the least level of MPEG-2 video that holds their size
/// and rate allows, or their stated rate where that is more; pictures that state no rate, any.
int64_t peak_bit_rate(const StreamPlan& stream) {
    const VideoStreamRecord* video = stream.video();
    if (!video) return stream.bit_rate;
    if (video->bit_rate <= 0) return MultiplexPlan::kHighestMuxRate * 8;
    const double luma_sample_rate = static_cast<double>(video->width) * video->height * stream.frame_rate;
    const auto level = std::ranges::find_if(mpeg2::kLevels, [&](const mpeg2::LevelLimits& limits) {
        return video->width <= limits.width && video->height <= limits.height &&
               luma_sample_rate <= limits.luma_sample_rate;
    });
    return std::max<int64_t>(level != mpeg2::kLevels.end() ? level->bit_rate : mpeg2::kLevels.back().bit_rate,
                             video->bit_rate);
}

/// Packs go faster than the mux rate where their data would otherwise arrive after its decoding time, as pictures
/// that bring more than their streams state do, and the system header's bound holds every pack's rate (ISO/IEC
/// 13818-1 2.5.3.6): it leaves room for the most that the streams may bring. A multiplex that goes at the rate of the
/// disc that its syntax was made for states that rate as its bound, as the disc's players expect. Pictures that bring
/// more than the bound carries come late.
int64_t rate_bound(const MultiplexPlan& plan) {
    const bool is_mpeg1 = plan.params.system_type == SystemStreamType::kMpeg1Program;
    if (plan.mux_rate == (is_mpeg1 ? kMinMpeg1MuxRate : kMinMpeg2MuxRate)) return plan.mux_rate;
    int64_t bytes_per_second = 0;
    for (const StreamPlan& stream : plan.streams) bytes_per_second += peak_bit_rate(stream) / 8;
    return std::max(pack_rate_for(plan, bytes_per_second), plan.mux_rate);
}

}  // namespace

int64_t MultiplexPlan::pack_ticks(int64_t rate) const {
    const int64_t ticks = (params.packet_size * kClockRate + rate - 1) / rate;
    if (params.system_type != SystemStreamType::kMpeg1Program) return ticks;
    return (ticks + kClockTicksPerTimeStampTick - 1) / kClockTicksPerTimeStampTick * kClockTicksPerTimeStampTick;
}

bool can_carry(const MuxerInput& input, SystemStreamType type) {
    const MultiplexForm form = form_of(type);
    if (form == MultiplexForm::kElementary) return suits_elementary_output(input, type);
    return (input.audio() || input.video()) && describe_stream(input, form).stream_type != StreamType::kNone;
}

std::string refusal_of(const MuxerInput& input, SystemStreamType type) {
    const MultiplexForm form = form_of(type);
    const AudioStreamRecord* audio = input.audio();
    if (!audio || audio->stream_type != AudioStreamType::kLpcm || form == MultiplexForm::kElementary) return {};
    LpcmFormat format = StreamPlan{input}.lpcm_format();
    // Transport streams have no LPCM of their own; they take the discs' form, as `audio_stream_type` does.
    const bool is_transport = form == MultiplexForm::kTransport || form == MultiplexForm::kBdav;
    format.coding = is_transport ? LpcmCoding::kBdav : LpcmCoding::kDvd;
    return lpcm_refusal(format, audio->channel_mask);
}

Status plan_multiplex(const MPEG2MuxerParams& params, MultiplexPlan& plan) {
    plan = {.params = params, .form = form_of(params.system_type)};
    plan.params.packet_size = std::max(params.packet_size, kMinPacketSize);
    if (params.inputs.empty() || (plan.form == MultiplexForm::kPes && params.inputs.size() > 1))
        return Status::kOutOfRange;
    if (plan.form == MultiplexForm::kElementary) {
        // Without a record the data is taken as it comes.
        plan.streams = {{MuxerInput{.buffer = params.inputs[0].buffer}}};
        plan.streams[0].bit_rate = kDefaultAudioBitRate;
        return suits_elementary_output(params.inputs[0], params.system_type) ? Status::kOk : Status::kOutOfRange;
    }
    for (const MuxerInput& input : params.inputs) {
        const StreamPlan& stream = plan.streams.emplace_back(describe_stream(input, plan.form));
        if (stream.stream_type == StreamType::kNone) return Status::kUnsupported;
        plan.bytes_per_second += stream.bit_rate / 8;
    }
    KVX_TRY(assign_ids(plan));
    if (plan.form == MultiplexForm::kProgram) {
        plan.mux_rate = mux_rate(plan);
        plan.rate_bound = rate_bound(plan);
        plan.buffer_bounds = buffer_bounds(plan);
    }
    return Status::kOk;
}

}  // namespace kvx
