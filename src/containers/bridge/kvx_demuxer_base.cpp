/*
 * Opens a splitter over a byte stream, presents its tracks as numbered streams and hands out their
 * units one `pull` at a time. `open` builds the reader, then the splitter, then `info_`; the
 * splitter starts running only at the first `pull`, and again at the first one after a `seek`.
 * `tracks_` maps each stream index to the track that feeds it now. When that track ends and
 * another continues it, the entry moves on, and `takeCodingChange` tells of the move once.
 */
#include "containers/bridge/kvx_demuxer_base.h"

#include <algorithm>
#include <utility>

#include "adapters/bridge/kvx_maps.h"
#include "adapters/bridge/sample_bridges.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "api/stream_window.h"

namespace kovix::codecs {
namespace {

using kvx::Status;

Ref<StreamInfo> describe_video(const kvx::VideoStreamRecord& record) {
    Ref<VideoStreamInfo> info = create_video_stream_info();
    fill_video_stream_info_from_kvx(record, *info);
    if (is_mpeg_video(info->streamType())) {
        set_display_ratio(*info, record.aspect_width, record.aspect_height);
    } else {
        // Reads the ratio back from `info`, so this has to come after the fill.
        set_display_ratio(*info, info->displayRatioWidth(), info->displayRatioHeight());
    }
    return info;
}

Ref<StreamInfo> describe_teletext(int stream_id) {
    Ref<StreamInfo> info = create_generic_stream_info(MediaType::Text);
    info->setStreamType(StreamType::Teletext);
    info->setStreamId(stream_id);
    return info;
}

}  // namespace

SplitterStreamInfo describe_track(const kvx::TrackInfo& track) {
    SplitterStreamInfo stream{.isEnabled = track.enabled,
                              .leadIn = track.lead_in,
                              .presentedStart = track.presented_start,
                              .presentedEnd = track.presented_end,
                              .streamStart = track.first_time,
                              .decodedPastEnd = track.decoded_past_end,
                              .leadInIsNoted = track.lead_in_is_noted,
                              .variableFrameRate = track.variable_frame_rate,
                              .presentedPictures = track.presented_pictures,
                              .refusal = track.refusal,
                              .language = track.language,
                              .displayMatrix = track.display_matrix,
                              .colour = track.colour};
    // A track typed as video or audio that lacks the matching record falls through to the last
    // branch, so `streamInfo` is given a generic description of unknown type, without a decoder
    // configuration.
    if (kvx::is_video(track.type) && track.video()) {
        stream.streamInfo = describe_video(*track.video());
    } else if (kvx::is_audio(track.type) && track.audio()) {
        stream.streamInfo = audio_stream_info_of(*track.audio());
    } else if (track.type == kvx::TrackType::kData) {
        stream.streamInfo = describe_teletext(track.stream_id);
    } else {
        stream.streamInfo = create_generic_stream_info(MediaType::Unknown);
        return stream;
    }
    if (!track.header.empty()) {
        stream.decoderConfig = copy_to_media_buffer(track.header);
        if (!stream.decoderConfig) throw std::bad_alloc();
    }
    return stream;
}

SplitterInfo buildSplitterInfo(const kvx::SplitterInfo& container) {
    // A system type without a public counterpart gives a default `PublicType`, and does not make
    // the opening fail.
    const PublicType type = map_kvx_system_type_to_public(container.system_type).value_or(PublicType());
    SplitterInfo info{type.type, type.subtype};
    info.startTime = container.start_time;
    info.duration = std::max(container.span, 0.0);
    info.damage = container.damage;
    // Keeps the order of the tracks. `startSplitter` relies on it, as it uses one index for both
    // `tracks_` and `info_.streams`.
    for (const kvx::TrackInfo* track : container.tracks) info.streams.push_back(describe_track(*track));
    return info;
}

KvxDemuxerBase::~KvxDemuxerBase() {
    KvxDemuxerBase::close();
}

bool KvxDemuxerBase::open(Stream* stream, const DemuxerParams*) {
    close();
    // Released only after `close`, since the former reader may still be reading from this window.
    // `close` itself leaves it alone.
    held_.reset();
    if (!stream) return fail(CodecError::InvalidParams);
    if (needsSeekableInput() && !stream->canSeek()) return fail(CodecError::Unsupported, kInputMustSeek);
    if (needsSeekableInput() && stream->size() < 0) return fail(CodecError::Unsupported, kInputMustTellSize);
    if (openOver(*stream)) return true;
    // A host's stream whose data ends before the size that it tells, as where a connection drops, holds a file cut
    // there, and a splitter that found its boxes or chunks run past that end says so as it does of a cut file.
    const std::optional<int64_t> gave_out = reader_->endBeforeSize();
    // Destroys the reader, so `endBeforeSize` has to be asked before this.
    close();
    const std::optional<int64_t> end = gave_out && stream->canSeek() ? held_size(*stream, *gave_out) : std::nullopt;
    if (!end) return false;
    // The second try sees an input that ends where the data does. If a stream tells 1,000 bytes
    // and `held_size` finds 600, the splitter is opened over a window of 600.
    held_ = make_ref<StreamWindow>(*stream, 0, *end);
    if (openOver(*held_)) return true;
    close();
    return false;
}

bool KvxDemuxerBase::openOver(Stream& stream) {
    // The reader must exist before the splitter starts, because `startSplitter` passes its address
    // on.
    reader_.emplace(stream);
    splitter_ = createSplitter();
    const Status status = startSplitter();
    if (report(reader_->errorFor(status))) return true;
    // A hint that is already there is kept. The general cause only fills an empty one.
    if (*error().hint() == u'\0') error().setHintUtf8(causeOfFailure());
    return false;
}

std::string KvxDemuxerBase::causeOfFailure() const {
    return splitter_->Refusal().empty() ? reader_->shortfall() : splitter_->Refusal();
}

void KvxDemuxerBase::close() {
    // Stopped and destroyed while the reader that it reads from still exists.
    if (splitter_) splitter_->Stop();
    splitter_.reset();
    reader_.reset();
    info_ = {};
    running_ = false;
    tracks_.clear();
    first_tracks_.clear();
    opened_tracks_ = 0;
    changed_codings_.clear();
}

bool KvxDemuxerBase::seek(double seconds) {
    if (!requireOpen()) return false;
    if (!reader_->canSeek()) return fail(CodecError::StreamSeek);
    // Makes the next `pull` call `Run` again, also where the seek fails below.
    running_ = false;
    // Each stream is read from where it begins: the change of its coding comes again after a seek before it.
    tracks_ = first_tracks_;
    changed_codings_.clear();
    Status status = splitter_->Stop();
    // Tried only if the splitter has stopped. Otherwise the status of `Stop` is the one reported.
    if (status == Status::kOk) status = splitter_->SeekTime(seconds);
    if (report(reader_->errorFor(status))) return true;
    error().setHintUtf8(causeOfFailure());
    return false;
}

bool KvxDemuxerBase::pull(MediaSample* sample, int stream_index) {
    if (!requireOpen()) return false;
    if (!sample || (stream_index != kAnyStream && !info_.hasStream(stream_index)))
        return fail(CodecError::InvalidParams);
    if (!running_) {
        if (const Status status = splitter_->Run(); status != Status::kOk) {
            // The cause is fetched before `close`, which destroys both the splitter and the reader
            // that are asked for it. After a failed `Run` the demultiplexer is closed and has to
            // be opened anew.
            fail(reader_->errorFor(status), causeOfFailure());
            close();
            return false;
        }
        running_ = true;
    }

    SampleMediaData unit(*sample);
    unit.Reset();
    // `kAnyStream` is passed on as it is. A stream index is translated, since the splitter counts
    // tracks, including those that continue others.
    const auto track = stream_index == kAnyStream ? static_cast<uint32_t>(stream_index) : tracks_[stream_index];
    Status status = splitter_->LockNextData(&unit, track);
    // The end of one track need not be the end of its stream. If stream 1 is read from track 1 and
    // track 3 continues it, `tracks_[1]` becomes 3 and the pull is repeated; without a successor
    // the end is reported. A reader of all streams gets the same move through `streamOfTrack`.
    if (status == Status::kEndOfStream && stream_index != kAnyStream && followCodingChange(stream_index))
        return pull(sample, stream_index);
    if (status != Status::kOk) {
        // The splitter may say why its input ends in a failure.
        return fail(reader_->errorFor(status == Status::kNotReady ? Status::kNeedMoreInput : status),
                    status == Status::kInvalidStream || status == Status::kUnsupported ? splitter_->Refusal()
                                                                                       : reader_->shortfall());
    }
    return unit.deliver() || fail(CodecError::OutOfMemory);
}

const SplitterInfo* KvxDemuxerBase::splitterInfo() const {
    if (!requireOpen()) return nullptr;
    // The mark is cleared by the first call, so several changes of enabled streams cost one query.
    // If that query fails, the former start stays.
    if (std::exchange(start_is_stale_, false)) {
        kvx::SplitterInfo* container = nullptr;
        if (splitter_->GetInfo(&container) == Status::kOk) info_.startTime = container->start_time;
    }
    return &info_;
}

// Looks first among the tracks being read now, then along the chain of continuations of each
// stream. Finding the track there has a side effect: the stream is moved on to it.
int KvxDemuxerBase::streamOfTrack(int track) {
    const auto stream = std::ranges::find(tracks_, static_cast<uint32_t>(track));
    if (stream != tracks_.end()) return static_cast<int>(stream - tracks_.begin());
    // The splitter gives a track that takes a stream on once the former has given its last unit.
    for (size_t index = 0; index < tracks_.size(); ++index) {
        for (int next = splitter_->ContinuationOf(tracks_[index]); next >= 0; next = splitter_->ContinuationOf(next)) {
            if (next != track) continue;
            // Moves one link at a time, so that each step notes its change of coding. With track 0
            // continued by 2 and 2 by 4, a unit of track 4 moves the stream twice, and the reason
            // kept is that of track 2.
            while (tracks_[index] != static_cast<uint32_t>(track) && followCodingChange(static_cast<int>(index))) {
            }
            return static_cast<int>(index);
        }
    }
    // Those found later are numbered on from the opening's, unless some of those were left out.
    return first_tracks_.size() == opened_tracks_ ? track : -1;
}

void KvxDemuxerBase::takeLaterRefusals() {
    kvx::SplitterInfo* container = nullptr;
    if (splitter_->GetInfo(&container) != Status::kOk) return;
    for (size_t stream = 0; stream < tracks_.size(); ++stream) {
        std::string& refusal = info_.streams[stream].refusal;
        // The first reason found is kept. The track asked is the one that the stream is read from
        // now, which need not be the one it began in.
        if (refusal.empty()) refusal = container->tracks[tracks_[stream]]->refusal;
    }
}

void KvxDemuxerBase::describeLateStreams(int stream) {
    // Also the number of the next track to describe, so repeated calls add nothing twice. With two
    // streams from the opening and one late one, a call for stream 4 describes tracks 3 and 4.
    const size_t described = info_.streams.size() + info_.lateStreams.size();
    if (stream < 0 || static_cast<size_t>(stream) < described) return;
    kvx::SplitterInfo* container = nullptr;
    if (splitter_->GetInfo(&container) != Status::kOk) return;
    // Those found later are numbered on from the opening's tracks (`streamOfTrack`).
    for (size_t track = described; track <= static_cast<size_t>(stream) && track < container->tracks.size(); ++track)
        info_.lateStreams.push_back(describe_track(*container->tracks[track]));
}

bool KvxDemuxerBase::followCodingChange(int stream_index) {
    const int successor = splitter_->ContinuationOf(tracks_[stream_index]);
    if (successor < 0) return false;
    kvx::SplitterInfo* container = nullptr;
    if (splitter_->GetInfo(&container) != Status::kOk) return false;
    // Read before the entry below changes, because the reason belongs to the track being left. A
    // change that was not yet taken is overwritten.
    changed_codings_[stream_index] = container->tracks[tracks_[stream_index]]->cut_short;
    tracks_[stream_index] = static_cast<uint32_t>(successor);
    return true;
}

std::optional<CodingChange> KvxDemuxerBase::takeCodingChange(int stream_index) {
    const auto changed = changed_codings_.find(stream_index);
    if (changed == changed_codings_.end()) return std::nullopt;
    // The track's first frame, which the last `pull` gave, has told what it holds.
    kvx::SplitterInfo* container = nullptr;
    // The change stays noted on a failure, so a later call can still tell it.
    if (splitter_->GetInfo(&container) != Status::kOk) return std::nullopt;
    // Moves the reason out of the map entry, which is erased right after.
    CodingChange change{describe_track(*container->tracks[tracks_[stream_index]]), std::move(changed->second)};
    changed_codings_.erase(changed);
    return change;
}

bool KvxDemuxerBase::enableStream(int index, bool enabled) {
    if (!requireOpen()) return false;
    if (!info_.hasStream(index)) return fail(CodecError::InvalidParams);
    // Only enabling is refused. A stream that has a refusal can still be disabled.
    if (enabled && !info_.streams[index].refusal.empty())
        return fail(CodecError::Unsupported, info_.streams[index].refusal);
    bool& is_enabled = info_.streams[index].isEnabled;
    if (is_enabled == enabled) return true;
    // The splitter is asked first, so `isEnabled` keeps its old value if it declines.
    if (!report(codec_error_of(splitter_->EnableTrack(tracks_[index], enabled)))) return false;
    is_enabled = enabled;
    start_is_stale_ = true;
    return true;
}

Status KvxDemuxerBase::startSplitter() {
    kvx::SplitterParams params;
    params.flags = kvx::SplitterParams::kWantAudio | kvx::SplitterParams::kWantVideo;
    params.reader = &*reader_;
    params.selected_video_id = params.selected_audio_id = -1;
    params.system_type = map_public_type_to_kvx_system_type({container_type_});
    KVX_TRY(initSplitter(*splitter_, params));

    kvx::SplitterInfo* container = nullptr;
    KVX_TRY(splitter_->GetInfo(&container));
    // A track that takes on another's stream is no stream of its own.
    kvx::SplitterInfo presented = *container;
    presented.tracks.clear();
    tracks_.clear();
    for (size_t index = 0; index < container->tracks.size(); ++index) {
        // With tracks 0, 1 and 2, where 2 continues 0, the streams are 0 and 1, and
        // `opened_tracks_` is 3. The difference between the two counts later tells `streamOfTrack`
        // that tracks were left out.
        const auto continues = [&](const kvx::TrackInfo* other) {
            return other->continued_by == static_cast<int>(index);
        };
        if (std::ranges::any_of(container->tracks, continues)) continue;
        presented.tracks.push_back(container->tracks[index]);
        tracks_.push_back(static_cast<uint32_t>(index));
    }
    // Kept for `seek`, which puts each stream back on the track it begins in.
    first_tracks_ = tracks_;
    opened_tracks_ = container->tracks.size();
    info_ = buildSplitterInfo(presented);
    completeSplitterInfo(presented, info_);
    for (size_t stream = 0; stream < tracks_.size(); ++stream)
        info_.streams[stream].changesCoding = container->tracks[tracks_[stream]]->continued_by >= 0;
    return Status::kOk;
}

}  // namespace kovix::codecs
