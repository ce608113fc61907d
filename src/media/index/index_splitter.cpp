#include "media/index/index_splitter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>

#include "media/mpeg4/headers/presentation_rank.h"

namespace kvx {

Status IndexSplitter::Init(SplitterParams* params) {
    if (reader_) return Status::kFailed;
    if (!params || !params->reader) return Status::kNullPointer;
    if (params->reader->GetSize() == 0) return Status::kUnsupported;
    reader_ = params->reader;
    info_.flags = params->flags;
    if (const Status status = ReadIndex(); status != Status::kOk) {
        Close();
        return status;
    }
    for (Track& track : tracks_) {
        if (!track.index.entries().empty()) track.info->first_time = track.index.entries().front().presentation_time;
        info_.tracks.push_back(track.info.get());
    }
    // A seek counts from the first picture, whose time, with B pictures, is its decoding time and their delay. Where
    // the stream starts with a lead-in, its presentation counts from the lead-in's start, as the first picture
    // decoded may be shown after pictures that precede it in the lead-in. A track that the container holds back
    // starts that long after the presentation, and where every track waits in an empty edit, nothing is presented
    // before the shortest wait: the movie starts there, as its duration does. On a timeline that all tracks share, a
    // picture that nothing edits is shown when its time says, and the presentation starts with whatever a track
    // presents first. Where each track has its own start, as in AVI, the input starts with the earliest: sound that
    // plays while the pictures wait keeps that wait after a seek into it.
    std::optional<double> wait;
    for (const Track& track : tracks_)
        if (SharesOneTimeline() && track.info->enabled && !track.index.entries().empty())
            wait = std::min(wait.value_or(track.info->delay), track.info->delay);
    if (const Track* video = leading_video_track()) {
        const double first = video->index.entries().front().presentation_time;
        const TrackInfo& info = *video->info;
        double presented = info.presented_start ? *info.presented_start - info.lead_in : first >= 0 ? first : 0;
        if (!SharesOneTimeline() || (!info.presented_start && info.delay == 0))
            presented = std::min(presented, earliest_presented());
        info_.start_time = std::max(0.0, presented - info.delay + wait.value_or(0));
    } else {
        info_.start_time = wait.value_or(0);
    }
    info_.span = span_from_start();
    return Status::kOk;
}

double IndexSplitter::span_from_start() const {
    double longest = kNoTime;
    for (const Track& track : tracks_) {
        const TrackInfo& info = *track.info;
        const double duration = info.video() ? info.video()->duration : info.audio() ? info.audio()->duration : 0;
        if (!info.enabled || !(duration > 0)) continue;
        // An edit or an encoder's note tells where a track's presentation starts, behind the empty edit that delays
        // it, and its duration counts from there.
        double first = std::numeric_limits<double>::infinity();
        if (info.presented_start || info.lead_in > 0 || info.delay > 0) {
            if (info.delay > 0) first = info.delay;
        } else {
            for (const IndexEntry& entry : track.index.entries())
                if (entry.presentation_time >= 0) first = std::min(first, entry.presentation_time);
        }
        if (std::isfinite(first)) longest = std::max(longest, std::max(0.0, first - info_.start_time) + duration);
    }
    return longest;
}

Status IndexSplitter::Close() {
    reader_ = nullptr;
    info_ = {};
    tracks_.clear();
    end_status_ = Status::kEndOfStream;
    return Status::kOk;
}

Status IndexSplitter::LockNextData(MediaData* out, uint32_t number) {
    if (!out) return Status::kNullPointer;
    if (number >= tracks_.size() || !tracks_[number].info->enabled) return Status::kFailed;
    Track& track = tracks_[number];
    const bool video = is_video(track.info->type);
    if (info_.rate == 0) return Status::kNeedMoreInput;
    if (info_.rate != 1 && !video) return Status::kEndOfStream;

    // An empty entry only holds the place of a picture that was dropped.
    while (track.index.Current() && track.index.Current()->size == 0) advance(track.index);
    const IndexEntry* entry = track.index.Current();
    if (!entry) return end_status_;
    const std::vector<IndexEntry>& entries = track.index.entries();
    const auto next = static_cast<size_t>(entry - entries.data()) + 1;
    const IndexEntry* joined = next < entries.size() && entries[next].joins_previous ? &entries[next] : nullptr;
    // Nothing is allocated for bytes that the file doesn't hold.
    const uint64_t file_size = reader_->GetSize();
    for (const IndexEntry* part : {entry, joined}) {
        if (part && (part->offset > file_size || part->size > file_size - part->offset)) return Status::kEndOfStream;
        if (part && part->size > INT32_MAX) return Status::kUnsupported;
    }

    if (track.ahead_entry == entry) {
        KVX_TRY(deliver_ahead(number, *entry, out));
    } else {
        const ByteSpan prefix = SamplePrefix(number, *entry);
        const size_t size = prefix.size() + entry->size + (joined ? joined->size : 0);
        std::span<uint8_t> bytes = out->ReceiverBuffer(size);
        const bool is_lent = bytes.size() != size;
        if (is_lent) {
            track.sample.resize(size);
            bytes = track.sample;
        }
        std::copy(prefix.begin(), prefix.end(), bytes.begin());
        KVX_TRY(read_sample(track, *entry, bytes.subspan(prefix.size(), entry->size)));
        if (joined) {
            KVX_TRY(read_sample(track, *joined, bytes.last(joined->size)));
            track.index.Step(1);
        }
        process_sample(number, *entry, bytes);

        if (is_lent) KVX_TRY(out->SetBuffer(bytes.data(), bytes.size()));
        KVX_TRY(out->SetDataSize(bytes.size()));
    }
    out->SetTimeStamps(entry->presentation_time, entry->decode_time);
    out->shown_until =
        track.last_shown >= 0 && entry->presentation_time == track.last_shown ? track.last_shown_until : kNoTime;
    out->frame_type = video && entry->key ? FrameType::kI : FrameType::kNone;
    advance(track.index);
    return Status::kOk;
}

namespace {

/// How long a picture of the track is shown; 0 where its rate isn't known.
double frame_period(const TrackInfo& track) {
    const VideoStreamRecord* video = track.video();
    return video && video->frame_rate > 0 ? 1 / video->frame_rate : 0;
}

}  // namespace

Status IndexSplitter::SeekTime(double seconds) {
    Track* const video = leading_video_track();
    bool from_start = !(seconds > 0);
    seconds += info_.start_time;
    if (video) {
        seek_key(*video, seconds);
        if (const IndexEntry* key = video->index.Current()) {
            from_start = from_start || key == &video->index.entries().front();
            seconds = key->presentation_time;
        }
    }
    for (Track& track : tracks_) {
        track.drop_ahead();
        if (&track == video || !track.info->enabled) continue;
        if (from_start) {
            track.index.First();
        } else if (is_video(track.info->type)) {
            seek_key(track, seconds);
        } else {
            track.index.Seek(seconds - SoundSeekLead(static_cast<uint32_t>(&track - tracks_.data())));
            // A time within a step of the last frame's start may lie within that frame: the frame before it comes
            // too, as the step from one to the other tells how long frames last where the entries don't.
            const std::vector<IndexEntry>& entries = track.index.entries();
            if (!track.index.Current() && entries.size() >= 2) {
                const double before = entries[entries.size() - 2].time_key(), last = entries.back().time_key();
                if (seconds < last + (last - before)) track.index.Seek(before);
            }
        }
    }
    return Status::kOk;
}

Status IndexSplitter::GetTime(double& seconds) {
    const Track* track = leading_video_track();
    for (const Track& candidate : tracks_)
        if (!track && candidate.info->enabled) track = &candidate;
    seconds = track && track->index.Current() ? track->index.Current()->time_key() : kNoTime;
    return Status::kOk;
}

Status IndexSplitter::GetInfo(SplitterInfo** info) {
    if (!info) return Status::kNullPointer;
    *info = &info_;
    return Status::kOk;
}

Status IndexSplitter::SetRate(double rate) {
    if (!reader_) return Status::kNotInitialized;
    if (!(std::abs(rate) < INT_MAX)) return Status::kOutOfRange;
    info_.rate = std::trunc(rate);
    return Status::kOk;
}

Status IndexSplitter::EnableTrack(uint32_t number, bool enabled) {
    if (number >= tracks_.size()) return Status::kFailed;
    Track& track = tracks_[number];
    const bool video = is_video(track.info->type);
    // A track of a kind that isn't read may only be left off, as a job does with every track that it doesn't use.
    if (enabled && !video && !is_audio(track.info->type)) return Status::kFailed;
    if (enabled && !track.info->enabled) {
        if (!video && info_.rate != 1) return Status::kOk;
        double now = 0;
        GetTime(now);
        video ? track.index.SeekKey(now) : track.index.Seek(now);
    }
    if (!enabled) track.drop_ahead();
    track.info->enabled = enabled;
    return Status::kOk;
}

double IndexSplitter::ShownInDecodingOrder(uint32_t number, size_t key,
                                           const std::function<std::optional<size_t>(const EntriesFromKey&)>& places) {
    const std::span<const IndexEntry> entries = tracks_[number].index.entries();
    std::vector<uint8_t> bytes;
    const EntriesFromKey from_key = [&](size_t n) -> std::optional<ByteSpan> {
        if (n >= entries.size() - key) return std::nullopt;
        const IndexEntry& entry = entries[key + n];
        const uint64_t size = n == 0 ? entry.size : std::min<uint64_t>(entry.size, kPictureHeadSize);
        if (read_at(*reader_, entry.offset, size, bytes, false) != Status::kOk) return std::nullopt;
        return ByteSpan(bytes);
    };
    const std::optional<size_t> later = places(from_key);
    if (!later) return std::numeric_limits<double>::infinity();
    return entries[key + std::min(*later, entries.size() - 1 - key)].presentation_time;
}

double IndexSplitter::VopShownInDecodingOrder(uint32_t number, size_t key, ByteSpan configuration) {
    return ShownInDecodingOrder(
        number, key, [&](const EntriesFromKey& entries) { return mpeg4::places_until_shown(entries, configuration); });
}

void IndexSplitter::seek_key(Track& track, double seconds) {
    const auto number = static_cast<uint32_t>(&track - tracks_.data());
    const auto shown = [&](size_t n) { return KeyShownAt(number, n); };
    track.index.SeekKey(seconds, frame_period(*track.info), shown);
    // A player still shows the last picture while the sound goes on: it decodes from its key picture.
    const std::vector<IndexEntry>& entries = track.index.entries();
    if (track.index.Current() || entries.empty() || !goes_on_without(track, seconds)) return;
    track.index.SeekKey(std::ranges::max(entries, {}, &IndexEntry::presentation_time).presentation_time, 0, shown);
}

bool IndexSplitter::goes_on_without(const Track& track, double seconds) const {
    return std::ranges::any_of(tracks_, [&](const Track& other) {
        const std::vector<IndexEntry>& entries = other.index.entries();
        return &other != &track && other.info->enabled && !entries.empty() && entries.back().time_key() >= seconds;
    });
}

double IndexSplitter::earliest_presented() const {
    double earliest = std::numeric_limits<double>::infinity();
    for (const Track& track : tracks_) {
        if (!track.info->enabled) continue;
        for (const IndexEntry& entry : track.index.entries()) {
            if (entry.presentation_time >= 0) earliest = std::min(earliest, entry.presentation_time);
        }
    }
    return earliest;
}

IndexSplitter::Track* IndexSplitter::leading_video_track() {
    const auto track = std::ranges::find_if(tracks_, [](const Track& candidate) {
        return candidate.info->enabled && is_video(candidate.info->type) && !candidate.index.entries().empty();
    });
    return track == tracks_.end() ? nullptr : &*track;
}

void IndexSplitter::advance(TrackIndex& index) const {
    index.Step(static_cast<ptrdiff_t>(info_.rate));
    if (info_.rate != 1) index.SkipToKey(info_.rate < 0 ? -1 : 1);
}

Status IndexSplitter::read_sample(Track& track, const IndexEntry& entry, std::span<uint8_t> bytes) {
    if (entry.offset >= track.run_offset && entry.offset - track.run_offset <= track.run.size() &&
        entry.size <= track.run.size() - (entry.offset - track.run_offset)) {
        std::copy_n(track.run.begin() + static_cast<ptrdiff_t>(entry.offset - track.run_offset), entry.size,
                    bytes.begin());
        return Status::kOk;
    }

    const std::vector<IndexEntry>& entries = track.index.entries();
    const uint64_t run_size = run_size_from(entries, static_cast<size_t>(&entry - entries.data()), reader_->GetSize());
    if (run_size == entry.size) {
        if (const std::optional<Status> status = read_with_sample_before(track, entry.offset, bytes)) return *status;
        KVX_TRY(reader_->MoveToPosition(entry.offset));
        // The file has these bytes, so an early end is a failure of the source.
        size_t count = 0;
        const Status status = reader_->ReadDataWithoutLookAhead(bytes, count);
        return status == Status::kEndOfStream ? Status::kFailed : status;
    }

    // Such a run is no longer than `kMaxRunBytes`, and lies within the file.
    track.run_offset = entry.offset;
    track.run.resize(run_size);
    std::optional<Status> status = read_with_sample_before(track, entry.offset, track.run);
    if (!status) status = read_at(*reader_, entry.offset, std::span(track.run), false);
    if (*status != Status::kOk) {
        track.run.clear();
        return *status;
    }
    std::copy_n(track.run.begin(), entry.size, bytes.begin());
    return Status::kOk;
}

std::optional<Status> IndexSplitter::read_with_sample_before(Track& track, uint64_t offset, std::span<uint8_t> bytes) {
    if (bytes.size() > kMaxSmallSampleBytes) return std::nullopt;
    const auto before = std::ranges::find_if(tracks_, [&](const Track& other) {
        const IndexEntry* next = other.index.Current();
        if (&other == &track || !other.info->enabled || !next || other.ahead_entry == next || next->size == 0 ||
            next->size > kMaxAheadBytes || next->size > offset || next->offset != offset - next->size)
            return false;
        // A sample that another fills out, or that the last read of its track brought in, is read as it was.
        const std::vector<IndexEntry>& entries = other.index.entries();
        const auto n = static_cast<size_t>(next - entries.data());
        const bool is_joined = n + 1 < entries.size() && entries[n + 1].joins_previous;
        const bool is_in_run = next->offset >= other.run_offset && next->offset - other.run_offset < other.run.size();
        return !is_joined && !is_in_run;
    });
    if (before == tracks_.end()) return std::nullopt;

    const IndexEntry& next = *before->index.Current();
    const ByteSpan prefix = SamplePrefix(static_cast<uint32_t>(before - tracks_.begin()), next);
    const size_t size = prefix.size() + next.size;
    UnclearedMemory& ahead = before->ahead;
    if (ahead.capacity < size + bytes.size()) {
        ahead = {};
        ahead.bytes = alloc_aligned<uint8_t>(size + bytes.size());
        if (!ahead.bytes) return std::nullopt;
        ahead.capacity = size + bytes.size();
    }
    std::ranges::copy(prefix, ahead.bytes.get());
    const std::span<uint8_t> read(ahead.bytes.get() + prefix.size(), next.size + bytes.size());
    KVX_TRY(read_at(*reader_, next.offset, read, false));
    std::ranges::copy(read.last(bytes.size()), bytes.begin());
    before->ahead_size = size;
    before->ahead_entry = &next;
    return Status::kOk;
}

void IndexSplitter::process_sample(uint32_t number, const IndexEntry& entry, std::span<uint8_t> sample) {
    ProcessSample(number, entry, sample);
    Track& track = tracks_[number];
    if (!is_mpeg_video(track.info->type)) return;
    // The container times the pictures: a first sequence header whose rate damage took goes by that rate.
    if (const VideoStreamRecord* video = track.info->video()) track.sequence.state_rate(video->frame_rate);
    track.sequence.mend_repeat(sample);
}

Status IndexSplitter::deliver_ahead(uint32_t number, const IndexEntry& entry, MediaData* out) {
    Track& track = tracks_[number];
    const size_t size = track.ahead_size;
    track.ahead_entry = nullptr;
    process_sample(number, entry, {track.ahead.bytes.get(), size});
    if (!out->ReceiveBytes(track.ahead, size)) {
        // What was lent before is free now that its track asks again.
        std::swap(track.ahead, track.ahead_lent);
        KVX_TRY(out->SetBuffer(track.ahead_lent.bytes.get(), size));
    }
    return out->SetDataSize(size);
}

uint64_t run_size_from(std::span<const IndexEntry> entries, size_t n, uint64_t file_size) {
    const uint64_t offset = entries[n].offset;
    uint64_t size = entries[n].size;
    for (const IndexEntry& next : entries.subspan(n + 1)) {
        const uint64_t end = offset + size;
        if (next.offset != end || next.size > kMaxRunBytes - std::min(size, kMaxRunBytes) ||
            next.size > file_size - end)
            break;
        size += next.size;
    }
    return size;
}

Status read_at(DataReader& reader, uint64_t offset, uint64_t size, std::vector<uint8_t>& bytes, bool look_ahead) {
    const uint64_t file_size = reader.GetSize();
    if (offset > file_size || size > file_size - offset) return Status::kEndOfStream;
    if (size > INT32_MAX) return Status::kUnsupported;
    bytes.resize(size);
    return read_at(reader, offset, std::span(bytes), look_ahead);
}

Status read_at(DataReader& reader, uint64_t offset, std::span<uint8_t> bytes, bool look_ahead) {
    const uint64_t file_size = reader.GetSize();
    if (offset > file_size || bytes.size() > file_size - offset) return Status::kEndOfStream;
    if (bytes.size() > INT32_MAX) return Status::kUnsupported;
    KVX_TRY(reader.MoveToPosition(offset));
    // The file has these bytes, so an early end is a failure of the source.
    size_t count = 0;
    const Status status = look_ahead ? reader.ReadData(bytes, count) : reader.ReadDataWithoutLookAhead(bytes, count);
    return status == Status::kEndOfStream ? Status::kFailed : status;
}

uint32_t channel_mask_of_count(int channels) {
    constexpr uint32_t kStereo = kFrontLeft | kFrontRight, kFront = kStereo | kFrontCenter;
    constexpr uint32_t kBack = kBackLeft | kBackRight, kTopCenter = 0x800;
    constexpr uint32_t kMasks[] = {kFrontCenter,        kStereo,        kFront,
                                   kFront | kTopCenter, kFront | kBack, kFront | kLowFrequency | kBack};
    return channels >= 1 && channels <= std::ssize(kMasks) ? kMasks[channels - 1] : 0;
}

}  // namespace kvx
