#include "media/avi/avi_splitter.h"

#include <algorithm>
#include <utility>

#include "media/avi/avi_index.h"
#include "media/avi/stream_description.h"

namespace kvx {
namespace {

constexpr TrackType kIntraOnlyTypes[] = {TrackType::kMjpeg,      TrackType::kUncompressedVideo,
                                         TrackType::kDvStandard, TrackType::kDv50,
                                         TrackType::kDvHd,       TrackType::kDvSlow};

}  // namespace

Status AVISplitter::ReadIndex() {
    header_ = {};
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
        const double duration = index_chunks(stream, std::move(chunk_lists[number]), track.index);
        track_info_set_duration(*track.info, duration);
        if (stream.kind != avi::StreamKind::kOther) info_.duration = std::max(info_.duration, duration);
    }
    return Status::kOk;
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
