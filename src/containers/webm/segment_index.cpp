#include "containers/webm/segment_index.h"

#include <webm/callback.h>
#include <webm/webm_parser.h>

#include <algorithm>
#include <climits>

namespace kovix::codecs::webm_file {
namespace {

using webm::Action;
using webm::ElementMetadata;
using webm::Status;

const Status kDone(Status::kOkCompleted), kFileEnded(Status::kEndOfFile), kRefused(Status::kInvalidElementValue);

class MkvReaderAdapter final : public webm::Reader {
public:
    explicit MkvReaderAdapter(StreamReader& input) : input_(input), size_(std::max<int64_t>(input.size(), 0)) {}

    Status Read(size_t wanted, uint8_t* buffer, uint64_t* count) override {
        *count = input_.read({buffer, wanted});
        return progress(*count, wanted);
    }
    Status Skip(uint64_t wanted, uint64_t* count) override {
        *count = std::min(wanted, remaining());
        if (!input_.skip(static_cast<int64_t>(*count))) *count = 0;
        return progress(*count, wanted);
    }
    uint64_t Position() const override { return input_.position(); }
    uint64_t remaining() const { return size_ - std::min(size_, Position()); }

private:
    static Status progress(uint64_t count, uint64_t wanted) {
        return count == wanted ? kDone : count > 0 ? Status(Status::kOkPartial) : kFileEnded;
    }

    StreamReader& input_;
    uint64_t size_;
};

class Indexer final : public webm::Callback {
public:
    explicit Indexer(const MkvReaderAdapter& reader) : reader_(reader) {}

    SegmentIndex index;
    bool has_tracks = false;
    bool oversized = false;  ///< The parse stopped at an element larger than the rest of the file.

private:
    Status OnElementBegin(const ElementMetadata& element, Action* action) override {
        using enum webm::Id;
        const bool unused =
            element.id == kCues || element.id == kTags || element.id == kChapters || element.id == kSeekHead;
        *action = unused ? Action::kSkip : Action::kRead;
        // The parser allocates by the size that an element claims. One that claims more than the file holds is cut
        // short, or its size is damaged.
        const bool streamed = element.id == kSegment || element.id == kCluster;
        if (streamed || element.size <= reader_.remaining()) return kDone;
        oversized = true;
        return kFileEnded;
    }

    Status OnEbml(const ElementMetadata&, const webm::Ebml& header) override {
        is_webm_ = header.doc_type.value() == "webm";
        return kDone;
    }

    /// Only the first segment is read.
    Status OnSegmentBegin(const ElementMetadata&, Action* action) override {
        *action = Action::kRead;
        return is_webm_ && !has_tracks ? kDone : kRefused;
    }

    Status OnInfo(const ElementMetadata&, const webm::Info& info) override {
        nanoseconds_per_unit_ = static_cast<double>(info.timecode_scale.value());
        index.time_unit = nanoseconds_per_unit_ / 1e9;
        index.duration = seconds(info.duration.value());
        return kDone;
    }

    Status OnTrackEntry(const ElementMetadata&, const webm::TrackEntry& entry) override {
        has_tracks = true;
        const webm::TrackType kind = entry.track_type.value();
        if (kind == webm::TrackType::kVideo || kind == webm::TrackType::kAudio) index.tracks.push_back({entry});
        return index.tracks.size() <= kMaxTracks ? kDone : kRefused;
    }

    Status OnClusterBegin(const ElementMetadata&, const webm::Cluster& cluster, Action* action) override {
        cluster_time_ = static_cast<double>(cluster.timecode.value());
        *action = Action::kRead;
        return kDone;
    }

    Status OnSimpleBlockBegin(const ElementMetadata&, const webm::SimpleBlock& block, Action* action) override {
        return begin_block(block, block.is_key_frame, action);
    }

    Status OnBlockGroupBegin(const ElementMetadata&, Action* action) override {
        frames_ = nullptr;
        *action = Action::kRead;
        return kDone;
    }

    Status OnBlockBegin(const ElementMetadata&, const webm::Block& block, Action* action) override {
        return begin_block(block, true, action);
    }

    /// Only at its end does a group tell whether its block refers to another.
    Status OnBlockGroupEnd(const ElementMetadata&, const webm::BlockGroup& group) override {
        for (size_t i = block_start_; frames_ && i < frames_->size(); ++i) (*frames_)[i].key = group.references.empty();
        if (frames_ && !frames_->empty() && group.discard_padding.value() > 0)
            frames_->back().discard_padding = static_cast<double>(group.discard_padding.value()) / 1e9;
        return kDone;
    }

    Status OnFrame(const webm::FrameMetadata& frame, webm::Reader* reader, uint64_t* bytes_left) override {
        if (frame.size > std::min<uint64_t>(reader_.remaining(), INT_MAX)) return kRefused;
        if (frames_ && frame.size > 0)
            frames_->push_back({.position = static_cast<int64_t>(frame.position),
                                .size = static_cast<uint32_t>(frame.size),
                                .key = key_,
                                .time = block_time_,
                                .laced = frames_->size() > block_start_});
        return Skip(reader, bytes_left);
    }

    Status begin_block(const webm::Block& block, bool key, Action* action) {
        const auto has_number = [&](const IndexedTrack& track) {
            return track.entry.track_number.value() == block.track_number;
        };
        const auto track = std::ranges::find_if(index.tracks, has_number);
        frames_ = track == index.tracks.end() ? nullptr : &track->frames;
        block_start_ = frames_ ? frames_->size() : 0;
        // CodecDelay counts what the decoder's first output holds before the sound; the first packets of Vorbis.
        const double delay =
            frames_ ? static_cast<double>(track->entry.codec_delay.value()) / nanoseconds_per_unit_ : 0;
        block_time_ = seconds(cluster_time_ + block.timecode - delay);
        key_ = key;
        *action = Action::kRead;
        return kDone;
    }

    double seconds(double units) const { return units > 0 ? units * nanoseconds_per_unit_ / 1e9 : 0; }

    static constexpr size_t kMaxTracks = 256;

    const MkvReaderAdapter& reader_;
    bool is_webm_ = false;
    double nanoseconds_per_unit_ = 1e6;
    double cluster_time_ = 0;

    // Of the present block. One of an unlisted track has no list.
    std::vector<FrameLocation>* frames_ = nullptr;
    size_t block_start_ = 0;
    double block_time_ = 0;
    bool key_ = false;
};

/// Where the next cluster (Matroska's 1F 43 B6 75) begins at or after `from`. Nothing at the end of the file, and
/// `damaged` when none begins within `SegmentIndex::kMostDamageBytes`.
std::optional<int64_t> next_cluster(StreamReader& input, int64_t from, bool& damaged) {
    constexpr uint8_t kClusterId[] = {0x1F, 0x43, 0xB6, 0x75};
    constexpr size_t kWindow = 64 << 10;
    if (!input.seek(from)) return std::nullopt;
    for (size_t passed = 0; passed < SegmentIndex::kMostDamageBytes;) {
        const std::span<const uint8_t> window = input.peek(kWindow + sizeof(kClusterId) - 1);
        if (window.size() < sizeof(kClusterId)) return std::nullopt;
        const auto found = std::search(window.begin(), window.end(), std::begin(kClusterId), std::end(kClusterId));
        if (found != window.end()) return input.position() + (found - window.begin());
        const size_t step = window.size() - (sizeof(kClusterId) - 1);
        input.skip(static_cast<int64_t>(step));
        passed += step;
    }
    damaged = true;
    return std::nullopt;
}

}  // namespace

std::optional<SegmentIndex> index_segment(StreamReader& input) {
    input.seek(0);
    MkvReaderAdapter reader(input);
    Indexer indexer(reader);
    webm::WebmParser parser;
    Status status = parser.Feed(&indexer, &reader);
    if (!indexer.has_tracks) return std::nullopt;
    // Past damage, the parse goes on at the next cluster: each time further on, so the file is read about once.
    SegmentIndex& index = indexer.index;
    while (!status.completed_ok() && (status.code != Status::kEndOfFile || indexer.oversized)) {
        const int64_t stop = static_cast<int64_t>(reader.Position());
        const std::optional<int64_t> cluster = next_cluster(input, stop, index.damaged);
        if (index.damaged) index.damage_position = stop;
        if (!cluster) break;
        input.seek(*cluster);
        indexer.oversized = false;
        parser.DidSeek();
        status = parser.Feed(&indexer, &reader);
        if (static_cast<int64_t>(reader.Position()) <= *cluster) input.seek(*cluster + 1);
    }
    return std::move(index);
}

}  // namespace kovix::codecs::webm_file
