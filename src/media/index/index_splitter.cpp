#include "media/index/index_splitter.h"

#include <algorithm>
#include <climits>
#include <cmath>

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
    for (Track& track : tracks_) info_.tracks.push_back(track.info.get());
    return Status::kOk;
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
    KVX_TRY(read_at(*reader_, entry->offset, entry->size, track.sample));
    ProcessSample(number, track.sample);

    KVX_TRY(out->SetBuffer(track.sample.data(), track.sample.size()));
    KVX_TRY(out->SetDataSize(track.sample.size()));
    out->SetTimeStamps(entry->presentation_time, entry->decode_time);
    out->frame_type = video && entry->key ? FrameType::kI : FrameType::kNone;
    advance(track.index);
    return Status::kOk;
}

Status IndexSplitter::SeekTime(double seconds) {
    Track* const video = leading_video_track();
    if (video) {
        seconds += video->index.entries().front().time_key();
        video->index.SeekKey(seconds);
        if (const IndexEntry* key = video->index.Current()) seconds = key->time_key();
    }
    for (Track& track : tracks_) {
        if (&track == video || !track.info->enabled) continue;
        if (seconds == 0) {
            track.index.First();
        } else if (is_video(track.info->type)) {
            track.index.SeekKey(seconds);
        } else {
            track.index.Seek(seconds);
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
    if (!video && !is_audio(track.info->type)) return Status::kFailed;
    if (enabled && !track.info->enabled) {
        if (!video && info_.rate != 1) return Status::kOk;
        double now = 0;
        GetTime(now);
        video ? track.index.SeekKey(now) : track.index.Seek(now);
    }
    track.info->enabled = enabled;
    return Status::kOk;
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

Status read_at(DataReader& reader, uint64_t offset, uint64_t size, std::vector<uint8_t>& bytes) {
    const uint64_t file_size = reader.GetSize();
    if (offset > file_size || size > file_size - offset) return Status::kEndOfStream;
    if (size > INT32_MAX) return Status::kUnsupported;
    bytes.resize(size);
    KVX_TRY(reader.MoveToPosition(offset));
    // The file has these bytes, so an early end is a failure of the source.
    const Status status = reader.ReadExactly(bytes);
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
