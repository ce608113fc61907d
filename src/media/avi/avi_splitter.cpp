#include "media/avi/avi_splitter.h"

#include <algorithm>
#include <utility>

#include "media/avi/avi_index.h"
#include "media/avi/stream_description.h"
#include "media/systems/frames/audio_header.h"

namespace kvx {
namespace {

constexpr TrackType kIntraOnlyTypes[] = {TrackType::kMjpeg,      TrackType::kUncompressedVideo,
                                         TrackType::kDvStandard, TrackType::kDv50,
                                         TrackType::kDvHd,       TrackType::kDvSlow};

}  // namespace

AVISplitter::FrameCutter::FrameCutter(const TrackInfo& info) : stream(info) {}

void AVISplitter::FrameCutter::restart() {
    frames.Reset();
    pushed = 0;
    first_chunk_time.reset();
    next_time.reset();
    end.reset();
}

Status AVISplitter::Close() {
    cutters_.clear();
    return IndexSplitter::Close();
}

Status AVISplitter::ReadIndex() {
    header_ = {};
    cutters_.clear();
    KVX_TRY(read_header(*reader_, header_));
    for (size_t number = 0; number < header_.streams.size(); ++number) {
        avi::Stream& stream = header_.streams[number];
        Track& track = tracks_.emplace_back(Track{std::make_unique<TrackInfo>()});
        track.info->stream_id = static_cast<int>(number);
        KVX_TRY(describe_stream(header_, stream, *track.info));
        stream.is_intra_only = std::ranges::find(kIntraOnlyTypes, track.info->type) != std::end(kIntraOnlyTypes);
    }
    std::vector<avi::ChunkList> chunk_lists;
    KVX_TRY(read_chunk_lists(*reader_, header_, chunk_lists));
    if (std::ranges::all_of(chunk_lists, &avi::ChunkList::empty)) return Status::kInvalidStream;

    info_.system_type = SystemStreamType::kAvi;
    for (size_t number = 0; number < chunk_lists.size(); ++number) {
        const avi::Stream& stream = header_.streams[number];
        Track& track = tracks_[number];
        if (stream.kind == avi::StreamKind::kVideo)
            track.info->video()->frame_rate = stream.units_per_second() / avi::units_per_picture(chunk_lists[number]);
        const double duration = index_chunks(stream, std::move(chunk_lists[number]), track.index);
        track_info_set_duration(*track.info, duration);
        if (stream.kind != avi::StreamKind::kOther) info_.duration = std::max(info_.duration, duration);
        const bool is_byte_stream = stream.kind == avi::StreamKind::kAudio && stream.sample_size != 0;
        cutters_.push_back(
            is_byte_stream && frames_tell_extent(*track.info) ? std::make_unique<FrameCutter>(*track.info) : nullptr);
    }
    return Status::kOk;
}

Status AVISplitter::LockNextData(MediaData* out, uint32_t track) {
    if (!out || track >= cutters_.size() || !cutters_[track]) return IndexSplitter::LockNextData(out, track);
    // A chunk's length in units is its size in blocks.
    const avi::Stream& stream = header_.streams[track];
    const double unit = stream.unit();
    return next_frame(*cutters_[track], out, track, unit > 0 ? stream.wave.format.block_align / unit : 0);
}

Status AVISplitter::next_frame(FrameCutter& cutter, MediaData* out, uint32_t track, double bytes_per_second) {
    std::optional<Frame> frame;
    while (!(frame = cutter.frames.ParseNextFrame())) {
        if (cutter.end) return *cutter.end;
        MediaData chunk;
        const Status status = IndexSplitter::LockNextData(&chunk, track);
        // Trick play gives no sound, and plain playback may resume where it stands.
        if (status == end_status_ && info_.rate == 1) {
            cutter.end = status;
            cutter.frames.PushEndOfStream();
            continue;
        }
        KVX_TRY(status);
        if (!cutter.first_chunk_time) cutter.first_chunk_time = chunk.StartTime();
        KVX_TRY(
            cutter.frames.PushData({.bytes = chunk.Data(), .kind = Payload::Kind::kRaw, .position = cutter.pushed}));
        cutter.pushed += chunk.DataSize();
    }
    // A frame follows the one before by the length that its header tells. The first, or one after damage, is timed
    // by where it begins, as the chunks' times count bytes.
    double time = cutter.next_time.value_or(kNoTime);
    if (!cutter.next_time && *cutter.first_chunk_time >= 0 && bytes_per_second > 0)
        time = *cutter.first_chunk_time + static_cast<double>(frame->position) / bytes_per_second;
    const std::optional<AudioFrameExtent> extent = audio_frame_extent(frame->bytes, cutter.stream);
    cutter.next_time = time >= 0 && extent ? std::optional(time + extent->seconds()) : std::nullopt;

    cutter.frame = std::move(frame->bytes);
    KVX_TRY(out->SetBuffer(cutter.frame.data(), cutter.frame.size()));
    KVX_TRY(out->SetDataSize(cutter.frame.size()));
    out->SetTimeStamps(time, kNoTime);
    out->frame_type = FrameType::kNone;
    return Status::kOk;
}

Status AVISplitter::SeekTime(double seconds) {
    for (const auto& cutter : cutters_)
        if (cutter) cutter->restart();
    return IndexSplitter::SeekTime(seconds);
}

Status AVISplitter::EnableTrack(uint32_t track, bool enabled) {
    if (track < cutters_.size() && cutters_[track] && enabled) cutters_[track]->restart();
    return IndexSplitter::EnableTrack(track, enabled);
}

void AVISplitter::ProcessSample(uint32_t track, const IndexEntry&, std::vector<uint8_t>& bytes) {
    const std::span<uint8_t> sample(bytes);
    const avi::BitmapInfo& bitmap = header_.streams[track].bitmap;
    const TrackInfo& info = *tracks_[track].info;
    if (info.type != TrackType::kUncompressedVideo || info.video()->color_format == ColorFormat::kYuv420) return;
    const size_t pitch = round_up(uint64_t{1} * bitmap.width * (bitmap.bit_count / 8), 4);
    if (bitmap.height <= 0 || pitch == 0 || sample.size() / pitch < static_cast<size_t>(bitmap.height)) return;
    for (size_t top = 0, bottom = bitmap.height - 1; top < bottom; ++top, --bottom)
        std::ranges::swap_ranges(sample.subspan(top * pitch, pitch), sample.subspan(bottom * pitch, pitch));
}

}  // namespace kvx
