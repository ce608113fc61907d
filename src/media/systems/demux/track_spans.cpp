#include "media/systems/demux/track_spans.h"

#include <algorithm>

#include "media/systems/frames/audio_header.h"

namespace kvx {
namespace {

/// B pictures decoded after the first picture may be shown before it, and the last shown picture is decoded before
/// the B pictures that precede it: so many packets of a track are read at each end.
constexpr int kEdgePackets = 16;
constexpr uint64_t kMaxHeadSize = uint64_t{16} << 20;
constexpr uint64_t kFirstTailSize = uint64_t{256} << 10, kMaxTailSize = uint64_t{64} << 20;

struct TrackTimes {
    double first = kNoTime;  ///< The earliest presentation among the first timed packets
    int first_count = 0;
    double latest = kNoTime;  ///< The latest presentation among the packets at the back
    int last_count = 0;
    double last = kNoTime;            ///< Of the last timed packet
    std::vector<uint8_t> since_last;  ///< Audio from the last timed packet on
};

bool is_measured(const Track& track) {
    return is_video(track.info().type) || is_audio(track.info().type);
}

double frame_duration(const Mpeg2TrackInfo& track) {
    const VideoStreamRecord* const video = track.video();
    return 1 / (video && video->frame_rate > 0 ? video->frame_rate : VideoStreamRecord::kDefaultFrameRate);
}

std::optional<double> duration_of_audio(ByteSpan bytes, const Mpeg2TrackInfo& track) {
    if (track.type == TrackType::kLpcm) {
        if (!track.lpcm_format) return std::nullopt;
        const systems::LpcmFormat& format = *track.lpcm_format;
        const double frame_size = format.coding == systems::LpcmCoding::kBdav
                                      ? static_cast<double>(systems::bdav_lpcm_frame_size(format))
                                      : format.bits_per_sample * format.channels / 8.0;
        return static_cast<double>(bytes.size()) / (frame_size * format.sample_rate);
    }
    if (const auto seconds = duration_of_frames(bytes, track)) return seconds;
    const int bit_rate = track.audio()->bit_rate;
    return bit_rate > 0 ? std::optional(8.0 * static_cast<double>(bytes.size()) / bit_rate) : std::nullopt;
}

std::optional<double> end_of(const TrackTimes& times, const Mpeg2TrackInfo& track) {
    if (is_video(track.type))
        return times.latest >= 0 ? std::optional(times.latest + frame_duration(track)) : std::nullopt;
    if (times.last < 0) return std::nullopt;
    const auto rest = duration_of_audio(times.since_last, track);
    return rest ? std::optional(times.last + *rest) : std::nullopt;
}

/// Reads from `position` to the end, or until `done` says so after a packet.
template <typename Visit, typename Done>
void read_packets(StreamParser& parser, uint64_t position, Visit visit, Done done) {
    parser.SetPosition(position);
    for (PacketInfo packet; !done(parser.GetPosition());) {
        if (parser.GetNextData(packet) != Status::kOk) return;
        if (packet.track != kNoTrack) visit(packet);
    }
}

void note_first(TrackTimes& times, const Payload& payload) {
    if (payload.kind != Payload::Kind::kPacketStart || !payload.times.known() || times.first_count >= kEdgePackets)
        return;
    const double time = payload.times.presentation;
    times.first = times.first_count++ == 0 ? time : std::min(times.first, time);
}

void note_last(TrackTimes& times, const Payload& payload) {
    if (payload.kind == Payload::Kind::kPacketStart && payload.times.known()) {
        const double time = payload.times.presentation;
        times.latest = times.last_count++ == 0 ? time : std::max(times.latest, time);
        times.last = time;
        times.since_last.clear();
    }
    if (times.last >= 0) times.since_last.insert(times.since_last.end(), payload.bytes.begin(), payload.bytes.end());
}

}  // namespace

std::vector<double> measure_track_spans(const StreamParser& parser, const std::deque<Track>& tracks,
                                        double expected_end) {
    std::vector<double> spans(tracks.size(), kNoTime);
    const uint64_t size = parser.GetSize();
    if (size == 0) return spans;
    std::vector<TrackTimes> times(tracks.size());
    const auto known = [&](int track) { return track < std::ssize(tracks) && is_measured(tracks[track]); };

    const std::unique_ptr<StreamParser> head = parser.Clone();
    const auto all_first = [&](uint64_t position) {
        if (position > kMaxHeadSize) return true;
        for (size_t i = 0; i < tracks.size(); ++i)
            if (is_measured(tracks[i]) && times[i].first_count < kEdgePackets) return false;
        return true;
    };
    read_packets(
        *head, 0,
        [&](const PacketInfo& packet) {
            if (known(packet.track)) note_first(times[packet.track], packet.payload);
        },
        all_first);

    // The window at the back grows until each track that has a start shows enough of its end there.
    for (uint64_t window = kFirstTailSize;; window *= 2) {
        const uint64_t start = size - std::min(window, size);
        for (TrackTimes& track : times) track = {.first = track.first, .first_count = track.first_count};
        const std::unique_ptr<StreamParser> tail = parser.Clone();
        if (expected_end >= 0) tail->ExpectTime(expected_end);
        read_packets(
            *tail, start,
            [&](const PacketInfo& packet) {
                if (known(packet.track)) note_last(times[packet.track], packet.payload);
            },
            [](uint64_t) { return false; });
        const bool enough = std::ranges::all_of(times, [](const TrackTimes& track) {
            return track.first_count == 0 || track.last_count >= std::min(track.first_count, kEdgePackets);
        });
        if (enough || start == 0 || window >= kMaxTailSize) break;
    }

    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!is_measured(tracks[i]) || times[i].first_count == 0) continue;
        const auto end = end_of(times[i], tracks[i].info());
        if (end && *end > times[i].first) spans[i] = *end - times[i].first;
    }
    return spans;
}

std::optional<uint64_t> count_frames(const StreamParser& parser, const Track& track, int index,
                                     const FrameRules& rules) {
    Track counted(std::make_shared<Mpeg2TrackInfo>(track.info()));
    const std::unique_ptr<StreamParser> reader = parser.Clone();
    reader->SetPosition(0);
    uint64_t frames = 0;
    for (PacketInfo packet;;) {
        const Status status = reader->GetNextData(packet);
        if (status == Status::kEndOfStream) break;
        if (status != Status::kOk) return std::nullopt;
        if (packet.track != index || !counted.CreateFrameConstructor(rules)) continue;
        if (counted.constructor()->PushData(packet.payload) != Status::kOk) return std::nullopt;
        while (counted.constructor()->ParseNextFrame()) ++frames;
    }
    if (!counted.constructor()) return std::nullopt;
    counted.constructor()->PushEndOfStream();
    while (counted.constructor()->ParseNextFrame()) ++frames;
    return frames;
}

}  // namespace kvx
