#include "media/systems/demux/threaded_demuxer.h"

#include <algorithm>
#include <utility>

#include "media/core/stream_waits.h"
#include "media/core/system.h"

namespace kvx {
namespace {

constexpr int kPresetMask = 0xF;
constexpr int kAny = TrackSelectionRule::kAny;

/// How many audio and video tracks each preset takes.
constexpr std::pair<int, int> kPresetCounts[] = {{1, 0}, {0, 1}, {1, 1}, {2, 1}, {kAny, 1}, {kAny, kAny}};

/// When this much of other tracks has piled up, the track that is asked for is read apart from them; so it is when the
/// frames of one of them that wait span a pause, as where the track asked for has stopped while the others go on: they
/// would pile up until the input's end.
constexpr size_t kMaxBacklog = size_t{64} << 20;

/// Seconds from the first timed frame of a track that waits to the last. Frames that share a packet take its time.
double waiting_span(const Track& track) {
    const auto& queue = track.queue();
    const auto timed = [](const Track::QueuedFrame& frame) { return frame.times.known(); };
    const auto first = std::ranges::find_if(queue, timed);
    const auto last = std::ranges::find_if(queue.rbegin(), queue.rend(), timed);
    return first == queue.end() ? 0 : last->times.presentation - first->times.presentation;
}

}  // namespace

bool ThreadedDemuxer::Rule::matches(const TrackInfo& track) const {
    const bool has_type = (static_cast<uint32_t>(track.type) & static_cast<uint32_t>(type_mask)) != 0;
    return has_type && (stream_id == kAny || stream_id == track.stream_id);
}

Status ThreadedDemuxer::Init(SplitterParams* params) {
    if (!rules_.empty()) return Status::kFailed;
    if (!params) return Status::kNullPointer;
    KVX_TRY(set_rules(*params));
    flags_ = params->flags;
    const auto* own = DemuxerParams::DynamicCast(params);
    table_change_event_ = own ? own->table_change_event : nullptr;

    Status status = demuxer_.Init(params);
    if (status == Status::kOk) {
        demuxer_.DiscardPackets();
        status = Run();
    }
    if (status != Status::kOk) Close();
    return status;
}

Status ThreadedDemuxer::set_rules(const SplitterParams& params) {
    if (const int preset = params.flags & kPresetMask; preset >= kOneAudio && preset <= kAllAudioAndVideo) {
        const auto [audio, video] = kPresetCounts[preset - kOneAudio];
        rules_ = {{{TrackType::kAnyAudio, kAny, audio}}, {{TrackType::kAnyVideo, kAny, video}}};
    } else if (const auto* own = DemuxerParams::DynamicCast(&params)) {
        for (const TrackSelectionRule& rule : own->rules) rules_.push_back({rule});
    }
    for (Rule& rule : rules_) {
        if (params.flags & kSkipDiscovery) rule.required = true;
        if (rule.stream_id != kAny && rule.max_count != 0) rule.max_count = 1;
    }
    return rules_.empty() ? Status::kInvalidParams : Status::kOk;
}

Status ThreadedDemuxer::Close() {
    rules_.clear();
    judged_.clear();
    never_began_.clear();
    refusal_of_awaited_kinds_.clear();
    discovered_ = info_changed_ = ended_in_discovery_ = false;
    return demuxer_.Close();
}

Status ThreadedDemuxer::Run() {
    KVX_TRY(demuxer_.Run());
    if (!discovered_ && !(flags_ & kSkipDiscovery)) KVX_TRY(discover_tracks());
    discovered_ = true;
    return Status::kOk;
}

Status ThreadedDemuxer::discover_tracks() {
    Status status = Status::kOk;
    do {
        status = read_frame();
    } while (status == Status::kTablesChanged || (status == Status::kOk && expects_more_tracks()));
    if (status == Status::kOk) return find_late_tracks();
    if (status != Status::kEndOfStream) return status;
    // Not one frame in the whole input: it is not what it seemed to be, or its tables tell why.
    if (judged_.empty()) {
        const std::string why = demuxer_.parser().WhyNoTracks();
        return Refuse(Status::kInvalidStream, why.empty() ? demuxer_.Refusal() : why);
    }
    ended_in_discovery_ = true;
    refusal_of_awaited_kinds_ = demuxer_.RefusalOfAwaitedKinds();
    return Status::kOk;
}

// A broadcast may list a stream whose sound stays off the air for minutes. A file that can seek is searched on for it
// by the track's own reader, which leaves the other tracks where the opening stopped, and from its first frame on the
// track is read apart from them. One whose file ends first can't be had, as where the opening reads the whole input.
Status ThreadedDemuxer::find_late_tracks() {
    if (demuxer_.parser().GetSize() <= 0) return Status::kOk;
    // A program stream's system header tells only that there is sound, which makes its track at its first packet.
    if (demuxer_.parser().AwaitsTracks()) demuxer_.FindPromisedTracks();
    refusal_of_awaited_kinds_ = demuxer_.RefusalOfAwaitedKinds();
    for (int track = 0; track < std::ssize(demuxer_.tracks()); ++track) {
        const Mpeg2TrackInfo& info = demuxer_.tracks()[track].info();
        if (info.is_announced() || !wants(info) || continues_a_track(track)) continue;
        const Status status = demuxer_.ReadFrameApart(track);
        if (status == Status::kEndOfStream) {
            never_began_.push_back(track);
            continue;
        }
        KVX_TRY(status);
        KVX_TRY(judge(track));
    }
    return Status::kOk;
}

bool ThreadedDemuxer::wants(const TrackInfo& track) const {
    return std::ranges::any_of(rules_, [&track](const Rule& rule) { return rule.has_room() && rule.matches(track); });
}

bool ThreadedDemuxer::expects_more_tracks() const {
    if (std::ranges::none_of(rules_, &Rule::has_room)) return false;
    // A file's track whose first frame waits to be timed is read apart from its first frame on, as one that begins
    // late is: the data that time it may lie far on, as where the pictures' packets come in a burst at the end.
    const auto wanted = [this](const TrackInfo& track) { return wants(track); };
    const bool awaits = demuxer_.AwaitsTrack(wanted, demuxer_.parser().GetSize() > 0);
    return demuxer_.DiscoveryReadsOn(awaits);
}

Status ThreadedDemuxer::read_frame() {
    MediaData frame;
    int track = kNoTrack;
    const Status status = demuxer_.ReadFrame(frame, track);
    if (status == Status::kTablesChanged) {
        judged_.clear();
        for (Rule& rule : rules_) rule.accepted = 0;
        discovered_ = false;
        if (table_change_event_) table_change_event_->Signal();
    }
    KVX_TRY(status);
    return judge(track);
}

Status ThreadedDemuxer::judge(int track) {
    judged_.resize(demuxer_.tracks().size());
    if (judged_[track]) return Status::kOk;
    judged_[track] = true;
    if (continues_a_track(track)) return Status::kOk;
    const bool accepted = RuleAccepts(demuxer_.tracks()[track].info());
    info_changed_ |= accepted;
    return demuxer_.EnableTrack(track, accepted);
}

bool ThreadedDemuxer::continues_a_track(int track) const {
    return std::ranges::any_of(demuxer_.tracks(),
                               [&](const Track& other) { return other.info().continued_by == track; });
}

bool ThreadedDemuxer::RuleAccepts(const TrackInfo& track) {
    const auto rule = std::ranges::find_if(rules_, [&](const Rule& candidate) {
        return candidate.matches(track) && candidate.has_room() && (candidate.required || !discovered_);
    });
    if (rule != rules_.end()) ++rule->accepted;
    return rule != rules_.end();
}

Status ThreadedDemuxer::LockNextData(MediaData* out, uint32_t track) {
    const Status status = lock_next_data(out, track);
    // A job that takes a track must not end as if its stream had ended, unless the stream goes on in another track.
    if (status == Status::kEndOfStream && track < demuxer_.tracks().size()) {
        const Mpeg2TrackInfo& info = demuxer_.tracks()[track].info();
        if (!info.cut_short.empty() && info.continued_by == kNoTrack)
            return Refuse(Status::kUnsupported, info.cut_short);
    }
    return status;
}

Status ThreadedDemuxer::lock_next_data(MediaData* out, uint32_t track) {
    KVX_TRY(demuxer_.Run());
    while (track >= demuxer_.tracks().size() && (flags_ & kSkipDiscovery)) KVX_TRY(read_frame());
    for (;;) {
        const Status status = demuxer_.LockNextData(out, track);
        if (status != Status::kNeedMoreInput && status != Status::kEndOfStream) return status;
        // Nothing more comes of a stream that has gone on in another track.
        if (demuxer_.tracks()[track].taken_over) return status;
        if (demuxer_.EndIfTakenOver(track)) continue;
        // A track that has ended early, or lies far from the others, must not make all of them pile up.
        const bool piled_up =
            demuxer_.QueuedBytes() > kMaxBacklog || std::ranges::any_of(demuxer_.tracks(), [](const Track& other) {
                return waiting_span(other) > kLongestPause;
            });
        const bool apart = demuxer_.tracks()[track].own_parser || (demuxer_.parser().GetSize() > 0 && piled_up);
        KVX_TRY(apart ? demuxer_.ReadFrameApart(static_cast<int>(track)) : read_frame());
    }
}

Status ThreadedDemuxer::GetInfo(SplitterInfo** info) {
    KVX_TRY(demuxer_.GetInfo(info));
    (*info)->flags = flags_ | (std::exchange(info_changed_, false) ? kInfoChanged : 0);
    if (std::exchange(ended_in_discovery_, false)) demuxer_.RefuseTracksThatNeverBegan();
    for (const int track : std::exchange(never_began_, {})) demuxer_.RefuseTrackThatNeverBegan(track);
    judged_.resize(demuxer_.tracks().size());
    for (size_t track = 0; track < judged_.size(); ++track)
        if (!judged_[track] && !continues_a_track(static_cast<int>(track))) demuxer_.EnableTrack(track, false);
    return Status::kOk;
}

Status ThreadedDemuxer::EnableTrack(uint32_t track, bool enabled) {
    KVX_TRY(demuxer_.Run());
    KVX_TRY(demuxer_.EnableTrack(track, enabled));
    judged_.resize(demuxer_.tracks().size());
    judged_[track] = true;
    // The tracks that take the stream on in other codings follow.
    for (int next = demuxer_.tracks()[track].info().continued_by; next != kNoTrack;
         next = demuxer_.tracks()[next].info().continued_by)
        KVX_TRY(demuxer_.EnableTrack(static_cast<uint32_t>(next), enabled));
    for (Rule& rule : rules_) rule.required = false;
    return Status::kOk;
}

}  // namespace kvx
