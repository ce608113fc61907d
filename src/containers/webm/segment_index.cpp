#include "containers/webm/segment_index.h"

#include <webm/callback.h>
#include <webm/webm_parser.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <utility>

#include "media/audio/vorbis/vorbis_stream.h"
#include "primitives/bitstream/byte_order.h"
#include "primitives/bitstream/byte_text.h"
#include "primitives/bitstream/ebml_element.h"

namespace kovix::codecs::webm_file {
namespace {

using webm::Action;
using webm::ElementMetadata;
using webm::Status;

const Status kDone(Status::kOkCompleted), kFileEnded(Status::kEndOfFile), kRefused(Status::kInvalidElementValue);

/// Bytes that the parser reads in place of those in the file.
struct Patch {
    int64_t position;
    std::vector<uint8_t> bytes;
};

class MkvReaderAdapter final : public webm::Reader {
public:
    MkvReaderAdapter(StreamReader& input, std::vector<Patch> patches)
        : input_(input), size_(std::max<int64_t>(input.size(), 0)), patches_(std::move(patches)) {}

    Status Read(size_t wanted, uint8_t* buffer, uint64_t* count) override {
        const int64_t start = input_.position();
        *count = input_.read({buffer, wanted});
        const int64_t end = start + static_cast<int64_t>(*count);
        // The patches lie in the order of the file, each ahead of the next.
        const auto ends_before = [&](const Patch& patch) {
            return patch.position + static_cast<int64_t>(patch.bytes.size()) <= start;
        };
        for (auto patch = std::ranges::partition_point(patches_, ends_before);
             patch != patches_.end() && patch->position < end; ++patch) {
            for (size_t i = 0; i < patch->bytes.size(); ++i) {
                const int64_t at = patch->position + static_cast<int64_t>(i);
                if (at >= start && at < end) buffer[at - start] = patch->bytes[i];
            }
        }
        return progress(*count, wanted);
    }
    Status Skip(uint64_t wanted, uint64_t* count) override {
        *count = std::min(wanted, remaining());
        if (!input_.skip(static_cast<int64_t>(*count))) *count = 0;
        return progress(*count, wanted);
    }
    uint64_t Position() const override { return input_.position(); }
    uint64_t remaining() const { return size_ - std::min(size_, Position()); }
    /// The byte of the file at `position`, where the parse stands there, as it read it before the patches.
    std::optional<uint8_t> byte_at(uint64_t position) {
        if (Position() != position) return std::nullopt;
        const std::span<const uint8_t> bytes = input_.peek(1);
        return bytes.empty() ? std::nullopt : std::optional<uint8_t>(bytes.front());
    }

private:
    static Status progress(uint64_t count, uint64_t wanted) {
        return count == wanted ? kDone : count > 0 ? Status(Status::kOkPartial) : kFileEnded;
    }

    StreamReader& input_;
    uint64_t size_;
    std::vector<Patch> patches_;
};

class Indexer final : public webm::Callback {
public:
    explicit Indexer(MkvReaderAdapter& reader) : reader_(reader) {}

    SegmentIndex index;
    bool has_tracks = false;
    bool oversized = false;   ///< The parse stopped at an element larger than the rest of the file.
    ElementMetadata last{};   ///< The element that the parse began last.
    uint64_t tracks_end = 0;  ///< Where the list of tracks ends, once it has begun
    bool tracks_begun = false;
    std::optional<std::string> doc_type;  ///< The EBML header's DocType, once the header has been read
    /// Whether the parse passed over an element that it doesn't know, as one whose identifier damage changed.
    bool passed_unknown = false;
    /// The blocks of a track number that no track entry lists, in file order.
    struct UnlistedBlock {
        uint64_t track_number = 0;
        uint64_t position = 0;  ///< Of the block's element
        std::vector<FrameLocation> frames;
    };
    std::deque<UnlistedBlock> unlisted;

private:
    Status OnUnknownElement(const ElementMetadata& metadata, webm::Reader* reader, uint64_t* bytes_left) override {
        passed_unknown = true;
        return Callback::OnUnknownElement(metadata, reader, bytes_left);
    }

    Status OnElementBegin(const ElementMetadata& element, Action* action) override {
        using enum webm::Id;
        last = element;
        tracks_begun = tracks_begun || element.id == kTracks;
        if (element.id == kTracks && element.size != webm::kUnknownElementSize)
            tracks_end = element.position + element.header_size + element.size;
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
        // An EBML header without a DocType takes Matroska's by default.
        doc_type = header.doc_type.is_present() ? header.doc_type.value() : "";
        is_webm_ = doc_type == "webm";
        return kDone;
    }

    /// Only the first segment is read.
    Status OnSegmentBegin(const ElementMetadata&, Action* action) override {
        *action = Action::kRead;
        return is_webm_ && !has_tracks ? kDone : kRefused;
    }

    Status OnInfo(const ElementMetadata&, const webm::Info& info) override {
        // TimestampScale is never 0 (RFC 9559, 5.1.2.1): one that damage made 0 leaves the default, a millisecond.
        constexpr uint64_t kDefaultScale = 1'000'000;
        const uint64_t scale = info.timecode_scale.value();
        nanoseconds_per_unit_ = static_cast<double>(scale != 0 ? scale : kDefaultScale);
        index.time_unit = nanoseconds_per_unit_ / 1e9;
        index.duration = seconds(info.duration.value());
        return kDone;
    }

    Status OnTrackEntry(const ElementMetadata& metadata, const webm::TrackEntry& entry) override {
        has_tracks = true;
        listed_numbers_.push_back(entry.track_number.value());
        // A track's coding names its kind by its first letters (RFC 9559, 5.1.4.1.21): "V_" for pictures, "A_" for
        // sound. A type that is neither of those which the coding names, as a flipped bit leaves it, would lose the
        // track without a word.
        webm::TrackType kind = entry.track_type.value();
        const std::string& codec = entry.codec_id.value();
        if (kind != webm::TrackType::kVideo && kind != webm::TrackType::kAudio) {
            if (codec.starts_with("V_")) kind = webm::TrackType::kVideo;
            if (codec.starts_with("A_")) kind = webm::TrackType::kAudio;
        }
        if (kind == webm::TrackType::kVideo || kind == webm::TrackType::kAudio) {
            index.tracks.push_back({entry, metadata.position});
            index.tracks.back().entry.track_type.Set(kind, true);
        }
        return index.tracks.size() <= kMaxTracks ? kDone : kRefused;
    }

    Status OnClusterBegin(const ElementMetadata&, const webm::Cluster& cluster, Action* action) override {
        cluster_time_ = static_cast<double>(cluster.timecode.value());
        timeless_cluster_ = !cluster.timecode.is_present();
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
        // Below 0, the padding lies at the start of the block's sound, which its first frame begins.
        if (frames_ && frames_->size() > block_start_ && group.discard_padding.value() != 0)
            (group.discard_padding.value() > 0 ? frames_->back() : (*frames_)[block_start_]).discard_padding =
                static_cast<double>(group.discard_padding.value()) / 1e9;
        if (frames_ && !frames_->empty() && group.duration.value() > 0)
            frames_->back().duration = seconds(static_cast<double>(group.duration.value()));
        return kDone;
    }

    Status OnFrame(const webm::FrameMetadata& frame, webm::Reader* reader, uint64_t* bytes_left) override {
        if (frame.size > std::min<uint64_t>(reader_.remaining(), INT_MAX)) return kRefused;
        const uint64_t position = frame_position(frame);
        ++frame_in_block_;
        if (frames_ && frame.size > 0) {
            // A seek into Vorbis sound counts the block sizes of the packets before it, which their first bytes
            // tell: kept here, the seek needn't read the file again up to there.
            const std::optional<uint8_t> first = vorbis_ ? reader_.byte_at(position) : std::nullopt;
            frames_->push_back({.position = static_cast<int64_t>(position),
                                .size = static_cast<uint32_t>(frame.size),
                                .key = key_,
                                .has_first_byte = first.has_value(),
                                .first_byte = first.value_or(0),
                                .time = block_time_,
                                .laced = frames_->size() > block_start_});
        }
        return Skip(reader, bytes_left);
    }

    /// The parser gives the frames of a fixed-size lace a position short of their own; being of one size, they end
    /// their block one after another (RFC 9559, block lacing).
    uint64_t frame_position(const webm::FrameMetadata& frame) const {
        const ElementMetadata& block = frame.parent_element;
        if (lacing_ != webm::Lacing::kFixed || block.header_size == webm::kUnknownHeaderSize ||
            block.size == webm::kUnknownElementSize || frame_in_block_ >= laced_frames_)
            return frame.position;
        const uint64_t behind = (laced_frames_ - frame_in_block_) * frame.size;
        return behind <= block.size ? block.position + block.header_size + block.size - behind : frame.position;
    }

    Status begin_block(const webm::Block& block, bool key, Action* action) {
        lacing_ = block.lacing;
        laced_frames_ = block.num_frames > 0 ? static_cast<uint64_t>(block.num_frames) : 0;
        frame_in_block_ = 0;
        const auto has_number = [&](const IndexedTrack& track) {
            return track.entry.track_number.value() == block.track_number;
        };
        const auto track = std::ranges::find_if(index.tracks, has_number);
        frames_ = track == index.tracks.end() ? nullptr : &track->frames;
        vorbis_ = track != index.tracks.end() && track->entry.codec_id.value() == kVorbisCodecId;
        // A block of a number that no track entry lists, as damage to its track number leaves it, is kept aside.
        if (!frames_ && std::ranges::find(listed_numbers_, block.track_number) == listed_numbers_.end()) {
            unlisted.push_back({block.track_number, last.position});
            frames_ = &unlisted.back().frames;
        }
        block_start_ = frames_ ? frames_->size() : 0;
        // A cluster states its time (RFC 9559, 5.1.3.1). Where damage took it, the cluster follows the frames before
        // it: its first block lies a step of its track behind the last frame of that track.
        if (timeless_cluster_ && frames_) {
            const size_t count = frames_->size();
            const double step = count >= 2 ? std::max((*frames_)[count - 1].time - (*frames_)[count - 2].time, 0.0) : 0;
            const double first = count > 0 ? frames_->back().time + step : 0;
            cluster_time_ = first * 1e9 / nanoseconds_per_unit_ - static_cast<double>(block.timecode);
            timeless_cluster_ = false;
        }
        // The cluster's time plus a signed offset; `place_frames` takes off the track's CodecDelay.
        block_time_ = (cluster_time_ + block.timecode) * nanoseconds_per_unit_ / 1e9;
        key_ = key;
        *action = Action::kRead;
        return kDone;
    }

    double seconds(double units) const { return units > 0 ? units * nanoseconds_per_unit_ / 1e9 : 0; }

    static constexpr size_t kMaxTracks = 256;

    MkvReaderAdapter& reader_;
    std::vector<uint64_t> listed_numbers_;  ///< Of every track entry, of whatever kind
    bool is_webm_ = false;
    double nanoseconds_per_unit_ = 1e6;
    double cluster_time_ = 0;
    bool timeless_cluster_ = false;  ///< Whether the open cluster's time is yet to be told by its first block

    // Of the present block. One of an unlisted track has no list.
    std::vector<FrameLocation>* frames_ = nullptr;
    bool vorbis_ = false;
    size_t block_start_ = 0;
    double block_time_ = 0;
    bool key_ = false;
    webm::Lacing lacing_ = webm::Lacing::kNone;
    uint64_t laced_frames_ = 0;
    uint64_t frame_in_block_ = 0;
};

/// Where the next cluster (Matroska's 1F 43 B6 75) begins at or after `from`. Nothing at the end of the file, and
/// `too_far` when none begins within `SegmentIndex::kMostDamageBytes`.
std::optional<int64_t> next_cluster(StreamReader& input, int64_t from, bool& too_far) {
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
    too_far = true;
    return std::nullopt;
}

/// An element's header where it stands in the file.
struct ElementHeader : kvx::EbmlElementHeader {
    int64_t size_at = 0;  ///< Where its size field begins.
    int64_t end = 0;      ///< Where its data begins.
};

constexpr size_t kMostHeaderBytes = 12;

/// The header of the element whose bytes begin `bytes`, at `position`.
std::optional<ElementHeader> parse_header(std::span<const uint8_t> bytes, int64_t position) {
    const std::optional<kvx::EbmlElementHeader> header = kvx::read_ebml_element_header(bytes);
    if (!header) return std::nullopt;
    return ElementHeader{*header, position + static_cast<int64_t>(header->id_length),
                         position + static_cast<int64_t>(header->header_length)};
}

/// The header of the element at `position`, with the bytes behind it read ahead for the elements that follow.
std::optional<ElementHeader> header_at(StreamReader& input, int64_t position) {
    if (position < 0 || !input.seek(position)) return std::nullopt;
    return parse_header(input.peek(kMostHeaderBytes), position);
}

/// The headers that a walk over a segment reads, of which it remembers the last: the header that ends one cluster
/// begins the next.
class HeaderReader {
public:
    explicit HeaderReader(StreamReader& input) : input(input) {}

    /// Only the header's bytes are read: from cluster to cluster, a read ahead would take most of a file whose
    /// clusters are small.
    std::optional<ElementHeader> at(int64_t position) {
        if (position == last_position_) return last_;
        last_position_ = position;
        std::array<uint8_t, kMostHeaderBytes> bytes;
        if (position < 0 || !input.seek(position)) return last_ = std::nullopt;
        return last_ = parse_header({bytes.data(), input.readWithoutLookAhead(bytes)}, position);
    }

    StreamReader& input;

private:
    int64_t last_position_ = -1;
    std::optional<ElementHeader> last_;  ///< Nothing, as at a position before the file.
};

/// The bytes from `position` to `end`, or 0 where it lies beyond.
uint64_t room_before(int64_t end, int64_t position) {
    return end > position ? static_cast<uint64_t>(end - position) : 0;
}

/// The patch that gives `element` the unknown size (RFC 8794, 6.2): all bits of the value set, in as many bytes as its
/// size field has.
Patch unknown_size_of(const ElementHeader& element) {
    const auto length = static_cast<size_t>(element.end - element.size_at);
    std::vector<uint8_t> unknown(length, 0xFF);
    unknown[0] = static_cast<uint8_t>(0xFF >> (length - 1));
    return {element.size_at, std::move(unknown)};
}

/// The patch that makes `element` end with the file, in as many bytes as its size field has; the unknown size where
/// they can't hold that size. A known size keeps the segment's children under the rules of a known size: in one of
/// unknown size, the first element that the parser doesn't know, as damage leaves one, would end it.
Patch size_to_the_end(const ElementHeader& element, int64_t file_end) {
    const auto length = static_cast<size_t>(element.end - element.size_at);
    uint64_t size = room_before(file_end, element.end);
    if (size >= (uint64_t{1} << (7 * length)) - 1) return unknown_size_of(element);
    std::vector<uint8_t> bytes(length);
    for (size_t i = length; i-- > 0; size >>= 8) bytes[i] = static_cast<uint8_t>(size);
    bytes[0] |= static_cast<uint8_t>(0x80 >> (length - 1));
    return {element.size_at, std::move(bytes)};
}

/// The CRC-32 element of RFC 8794, a checksum of the other children of a master element, in any of which it may stand.
constexpr uint64_t kCrc32 = 0xBF;

/// Matroska's files attached to a segment (RFC 9559, 5.1.6), which WebM leaves out and the parser doesn't know.
constexpr uint64_t kAttachments = 0x1941A469;

/// Whether an element of `id` may stand in a segment (Matroska, RFC 9559, 5.1): what ends a cluster that runs on.
bool is_top_level(uint64_t id) {
    using enum webm::Id;
    switch (static_cast<webm::Id>(id)) {
        case kSeekHead:
        case kInfo:
        case kTracks:
        case kCluster:
        case kCues:
        case kChapters:
        case kTags:
        case kVoid: return true;
        default: return id == kAttachments || id == kCrc32;
    }
}

/// Whether an element of `id` may stand in a cluster (RFC 9559, 5.1.3).
bool is_in_cluster(uint64_t id) {
    using enum webm::Id;
    constexpr uint64_t kPosition = 0xA7, kSilentTracks = 0x5854, kEncryptedBlock = 0xAF;
    switch (static_cast<webm::Id>(id)) {
        case kTimecode:
        case kPrevSize:
        case kSimpleBlock:
        case kBlockGroup:
        case kVoid: return true;
        default: return id == kPosition || id == kSilentTracks || id == kEncryptedBlock || id == kCrc32;
    }
}

/// Whether an identifier of 4 bytes is a bit away from a Cluster's, as damage leaves one.
bool is_damaged_cluster_id(const kvx::EbmlElementHeader& header) {
    constexpr auto kCluster = static_cast<uint64_t>(webm::Id::kCluster);
    return header.id_length == 4 && std::has_single_bit(header.id ^ kCluster);
}

/// Whether what follows a cluster at `position` can: the end of the segment or of the file, or an element that may
/// stand in a segment.
bool ends_cluster(HeaderReader& headers, int64_t position, int64_t segment_end) {
    if (position == segment_end || position == headers.input.size()) return true;
    const std::optional<ElementHeader> header = position < segment_end ? headers.at(position) : std::nullopt;
    return header && (is_top_level(header->id) || is_damaged_cluster_id(*header));
}

/// Where a cluster ends by its children, each of which its own identifier and size place: at the first element that
/// can't stand in a cluster. Nothing where a child runs past the segment, or what follows the children can't end a
/// cluster: damage within it, which the parse passes over up to the next cluster.
std::optional<int64_t> end_of_children(HeaderReader& headers, const ElementHeader& cluster, int64_t segment_end) {
    int64_t at = cluster.end;
    for (std::optional<ElementHeader> child; (child = header_at(headers.input, at)) && is_in_cluster(child->id);) {
        if (child->unknown_size() || child->size > room_before(segment_end, child->end)) return std::nullopt;
        at = child->end + static_cast<int64_t>(child->size);
    }
    return ends_cluster(headers, at, segment_end) ? std::optional(at) : std::nullopt;
}

/// The patch that gives `element` the size that ends it at `end`, in a size field of the same length; nothing where
/// that length can't hold it.
std::optional<Patch> resized(const ElementHeader& element, int64_t end) {
    const auto length = static_cast<size_t>(element.end - element.size_at);
    const auto size = static_cast<uint64_t>(end - element.end);
    if (end < element.end || length < 1 || length > 8 || size >= (uint64_t{1} << 7 * length) - 1) return std::nullopt;
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[length - 1 - i] = static_cast<uint8_t>(size >> 8 * i);
    bytes[0] |= static_cast<uint8_t>(0x80 >> (length - 1));
    return Patch{element.size_at, std::move(bytes)};
}

/// Whether the end of an element of `id` whose size damage changed is where the next element that may stand in a
/// segment begins: those that the parse passes over unread, and the segment's information and list of tracks, whose
/// children are few and small.
bool ends_at_next_segment_child(uint64_t id) {
    using enum webm::Id;
    switch (static_cast<webm::Id>(id)) {
        case kCues:
        case kTags:
        case kChapters:
        case kSeekHead:
        case kInfo:
        case kTracks:
        case kVoid: return true;
        default: return false;
    }
}

/// Where the first identifier of 4 bytes of an element that may stand in a segment begins in [from, to), scanning
/// no more than `SegmentIndex::kMostDamageBytes`.
std::optional<int64_t> next_segment_child(StreamReader& input, int64_t from, int64_t to) {
    using enum webm::Id;
    constexpr uint32_t kChildren[] = {static_cast<uint32_t>(kSeekHead), static_cast<uint32_t>(kInfo),
                                      static_cast<uint32_t>(kTracks),   static_cast<uint32_t>(kCluster),
                                      static_cast<uint32_t>(kCues),     static_cast<uint32_t>(kChapters),
                                      static_cast<uint32_t>(kTags),     static_cast<uint32_t>(kAttachments)};
    constexpr size_t kWindow = 64 << 10, kIdBytes = 4;
    to = std::min<int64_t>(to, from + static_cast<int64_t>(SegmentIndex::kMostDamageBytes));
    if (from >= to || !input.seek(from)) return std::nullopt;
    while (input.position() < to) {
        const std::span<const uint8_t> window = input.peek(kWindow + kIdBytes - 1);
        if (window.size() < kIdBytes) return std::nullopt;
        const auto last = static_cast<size_t>(std::min<int64_t>(to - input.position(), window.size() - kIdBytes + 1));
        for (size_t i = 0; i < last; ++i)
            if (std::ranges::find(kChildren, kvx::load_be<uint32_t>(&window[i])) != std::end(kChildren))
                return input.position() + static_cast<int64_t>(i);
        input.skip(static_cast<int64_t>(last));
    }
    return std::nullopt;
}

/// Whether an element of `id` may stand among the children of an element of the segment, as a Void or a CRC-32 may.
bool is_segment_grandchild(uint64_t id) {
    return !is_top_level(id) || id == static_cast<uint64_t>(webm::Id::kVoid) || id == kCrc32;
}

/// Where elements walked from `from`, each placed by its own size, end at an element that may stand in a segment, or
/// at its end, before `before`. Where one of them was enlarged by damage to a child of its own, or has lost one, its
/// size runs past that place, and the walk on behind it reads other bytes as elements: the walk taken again inside
/// each, from its first child on, `depth` levels down at most, may end earlier, and the earliest end holds.
std::optional<int64_t> segment_child_behind(HeaderReader& headers, int64_t from, int64_t segment_end, int depth,
                                            int64_t before = INT64_MAX) {
    constexpr size_t kMostEntered = 16;
    std::vector<int64_t> children;
    int64_t at = from;
    for (std::optional<ElementHeader> child; at < std::min(segment_end, before) &&
                                             (child = header_at(headers.input, at)) &&
                                             is_segment_grandchild(child->id);) {
        if (child->unknown_size() || child->size > room_before(segment_end, child->end)) break;
        if (children.size() < kMostEntered) children.push_back(child->end);
        at = child->end + static_cast<int64_t>(child->size);
    }
    std::optional<int64_t> earliest;
    if (at > from && at < before && ends_cluster(headers, at, segment_end)) earliest = at;
    for (size_t i = 0; depth > 0 && i < children.size(); ++i)
        if (const std::optional<int64_t> end =
                segment_child_behind(headers, children[i], segment_end, depth - 1, earliest.value_or(before)))
            earliest = end;
    return earliest;
}

/// Where an element that the parse passes over, or the segment's information or list of tracks, ends, whose end as
/// its size states it meets no element that may stand in a segment, nor the segment's end: damage changed its size.
/// Where its children, each placed by its own size, end at such an element, that ends it, or where the children of
/// one of them do, which damage to one of theirs enlarged or shrank. Else the first element that
/// begins behind them within the bytes it claims ends it, or else the first behind those; one that claims bytes past
/// the segment, where none begins, ends with the segment. The search passes over the children, as a SeekHead's name
/// the identifiers of the elements that stand in a segment (RFC 9559, 5.1.1.1.1). The size that says so goes into
/// `patches`. Nothing where none of these holds.
std::optional<int64_t> end_of_misstated(HeaderReader& headers, const ElementHeader& element, int64_t claimed_end,
                                        int64_t segment_end, std::vector<Patch>& patches) {
    using enum webm::Id;
    if (!ends_at_next_segment_child(element.id)) return std::nullopt;
    int64_t from = element.end;
    for (std::optional<ElementHeader> child; element.id != static_cast<uint64_t>(kVoid) && from < segment_end &&
                                             (child = header_at(headers.input, from)) &&
                                             is_segment_grandchild(child->id);) {
        if (child->unknown_size() || child->size > room_before(segment_end, child->end)) break;
        from = child->end + static_cast<int64_t>(child->size);
    }
    std::optional<int64_t> end;
    if (from > element.end && ends_cluster(headers, from, segment_end)) end = from;
    // Children walked past the element's end may have run on through damage into elements behind it: where those of a
    // child end at an element of the segment before that, it ends the element.
    constexpr int kLevelsEntered = 2;
    if (element.id != static_cast<uint64_t>(kVoid)) {
        const std::optional<int64_t> inner = segment_child_behind(headers, element.end, segment_end, kLevelsEntered);
        if (inner && (!end || *inner < *end)) end = inner;
    }
    if (!end) end = next_segment_child(headers.input, from, std::min(std::max(claimed_end, from), segment_end));
    if (!end && claimed_end < segment_end)
        end = next_segment_child(headers.input, std::max(claimed_end, from), segment_end);
    if (!end && claimed_end > segment_end) end = segment_end;
    std::optional<Patch> patch = end ? resized(element, *end) : std::nullopt;
    if (!patch) return std::nullopt;
    patches.push_back(std::move(*patch));
    return end;
}

/// Where the element at `at` ends: where its size says, or for a cluster whose size is damaged where its children
/// do, with the unknown size (RFC 8794, 6.2) put in `patches` in place of the damaged one. A cluster of unknown size
/// ends, as the parser reads it, at the first element that can't stand in it. Nothing where damage lies at `at`.
std::optional<int64_t> end_of_element(HeaderReader& headers, int64_t at, int64_t segment_end,
                                      std::vector<Patch>& patches) {
    const std::optional<ElementHeader> element = headers.at(at);
    if (!element) return std::nullopt;
    const bool fits = !element->unknown_size() && element->size <= room_before(segment_end, element->end);
    const int64_t stated_end = element->end + static_cast<int64_t>(fits ? element->size : 0);
    if (element->id != static_cast<uint64_t>(webm::Id::kCluster)) {
        if (fits && ends_cluster(headers, stated_end, segment_end)) return stated_end;
        if (element->unknown_size()) return std::nullopt;
        const int64_t claimed = element->end + static_cast<int64_t>(std::min<uint64_t>(element->size, INT64_MAX / 2));
        if (const std::optional<int64_t> end = end_of_misstated(headers, *element, claimed, segment_end, patches))
            return end;
        return fits ? std::optional(stated_end) : std::nullopt;
    }
    if (fits && ends_cluster(headers, stated_end, segment_end)) return stated_end;
    const std::optional<int64_t> end = end_of_children(headers, *element, segment_end);
    if (end) patches.push_back(unknown_size_of(*element));
    return end;
}

/// The header of a Void element (RFC 8794, 11.3.2) as long as `element`'s, so that the element's data is passed over as
/// the Void's; nothing where its size field would be longer than a size may be.
std::optional<std::vector<uint8_t>> void_header_over(const ElementHeader& element, int64_t at) {
    constexpr uint8_t kVoid = 0xEC;
    constexpr int64_t kMostSizeBytes = 8;
    const int64_t length = element.end - at - 1;
    if (length < 1 || length > kMostSizeBytes) return std::nullopt;
    std::vector<uint8_t> header(static_cast<size_t>(1 + length));
    header[0] = kVoid;
    uint64_t size = element.size;
    for (int64_t i = length; i >= 1; --i, size >>= 8) header[static_cast<size_t>(i)] = static_cast<uint8_t>(size);
    header[1] |= static_cast<uint8_t>(0x80 >> (length - 1));
    return header;
}

/// Whether the sizes that a block's lacing states (RFC 9559, 10.3) fit in the block's `size` bytes at `data`. Xiph
/// lacing states each size but the last as a sum of bytes, EBML lacing the first as a number and each further one as
/// its difference from the one before, and fixed-size lacing divides the rest evenly. Only the block's header is read,
/// and of a laced one its sizes: a lace header longer than is read here is left to the parser.
bool laces_fit(StreamReader& input, int64_t data, uint64_t size) {
    constexpr size_t kHeaderBytes = 12, kMostRead = 64 << 10;
    std::vector<uint8_t> read(static_cast<size_t>(std::min<uint64_t>(size, kHeaderBytes)));
    if (!input.seek(data)) return true;
    std::span<const uint8_t> bytes(read.data(), input.readWithoutLookAhead(read));
    size_t at = 0;
    const auto number = [&](bool is_signed) -> std::optional<int64_t> {
        if (at >= bytes.size() || bytes[at] == 0) return std::nullopt;
        const size_t length = static_cast<size_t>(std::countl_zero(bytes[at])) + 1;
        if (at + length > bytes.size()) return std::nullopt;
        uint64_t value = bytes[at] & (0xFF >> length);
        for (size_t i = 1; i < length; ++i) value = value << 8 | bytes[at + i];
        at += length;
        return static_cast<int64_t>(value) - (is_signed ? (int64_t{1} << (7 * length - 1)) - 1 : 0);
    };
    if (!number(false) || at + 4 > bytes.size()) return true;  // the track number, then the time and the flags
    const int lacing = bytes[at + 2] >> 1 & 3;
    at += 3;
    if (lacing == 0) return true;
    const size_t frames = size_t{bytes[at++]} + 1;
    enum { kXiph = 1, kFixed = 2, kEbml = 3 };
    // Each frame of a lace holds a byte at the least.
    if (lacing == kFixed) return size - at >= frames && (size - at) % frames == 0;
    const size_t whole = static_cast<size_t>(std::min<uint64_t>(size, kMostRead));
    read.resize(whole);
    if (!input.seek(data)) return true;
    bytes = std::span<const uint8_t>(read.data(), input.readWithoutLookAhead(read));
    const bool is_whole = bytes.size() == size;
    uint64_t stated = 0;
    int64_t last = 0;
    for (size_t frame = 0; frame + 1 < frames; ++frame) {
        int64_t frame_size = 0;
        if (lacing == kXiph) {
            for (uint8_t byte = UINT8_MAX; byte == UINT8_MAX; frame_size += byte) {
                if (at >= bytes.size()) return !is_whole;
                byte = bytes[at++];
            }
        } else {
            const std::optional<int64_t> value = number(frame > 0);
            if (!value) return !is_whole;
            frame_size = frame > 0 ? last + *value : *value;
            if (frame_size < 0) return false;
        }
        last = frame_size;
        stated += static_cast<uint64_t>(frame_size);
        if (stated + at > size) return false;
    }
    return true;
}

/// Whether the element at `at` may stand in a cluster that ends at `end`, and ends within it.
/// Whether an element of `header` may stand in a cluster that ends at `end`, and ends within it.
bool stands_in_cluster(const ElementHeader& header, int64_t end) {
    using enum webm::Id;
    constexpr uint64_t kPosition = 0xA7, kMostNumberBytes = 8;
    if (!is_in_cluster(header.id) || header.unknown_size() || header.size > room_before(end, header.end)) return false;
    // The cluster's time, the size of the one before and its position are numbers of 8 bytes at the most.
    const bool is_number = header.id == static_cast<uint64_t>(kTimecode) ||
                           header.id == static_cast<uint64_t>(kPrevSize) || header.id == kPosition;
    return !is_number || header.size <= kMostNumberBytes;
}

/// The element at `at`, where it may stand in a cluster that ends at `end`.
std::optional<ElementHeader> cluster_child_at(StreamReader& input, int64_t at, int64_t end) {
    std::optional<ElementHeader> child = header_at(input, at);
    return child && stands_in_cluster(*child, end) ? child : std::nullopt;
}

/// Whether children of a cluster stand one behind another from `at` to its `end`.
bool children_reach(StreamReader& input, int64_t at, int64_t end) {
    while (at < end) {
        const std::optional<ElementHeader> child = cluster_child_at(input, at, end);
        if (!child) return false;
        at = child->end + static_cast<int64_t>(child->size);
    }
    return at == end;
}

/// The first place from `from` on, before `end`, where a block or a group of blocks begins from which children of the
/// cluster follow one another to its end.
std::optional<int64_t> next_block_chain(StreamReader& input, int64_t from, int64_t end) {
    using enum webm::Id;
    constexpr size_t kWindow = 64 << 10;
    for (int64_t at = from; at < end;) {
        if (!input.seek(at)) return std::nullopt;
        const std::span<const uint8_t> window = input.peek(static_cast<size_t>(std::min<int64_t>(end - at, kWindow)));
        if (window.empty()) return std::nullopt;
        // Copied out: the checks below read elsewhere.
        const std::vector<uint8_t> bytes(window.begin(), window.end());
        for (size_t i = 0; i < bytes.size(); ++i) {
            const bool opens_block =
                bytes[i] == static_cast<uint8_t>(kSimpleBlock) || bytes[i] == static_cast<uint8_t>(kBlockGroup);
            if (opens_block && children_reach(input, at + static_cast<int64_t>(i), end))
                return at + static_cast<int64_t>(i);
        }
        at += static_cast<int64_t>(bytes.size());
    }
    return std::nullopt;
}

/// The header of a Void element (RFC 8794, 11.3.2) that fills the `length` bytes from `at`, of 2 at the least.
std::optional<Patch> void_over(int64_t at, int64_t length) {
    constexpr uint8_t kVoid = 0xEC;
    if (length < 2) return std::nullopt;
    const auto size_bytes = static_cast<size_t>(std::min<int64_t>(length - 1, 8));
    uint64_t size = static_cast<uint64_t>(length) - 1 - size_bytes;
    std::vector<uint8_t> header(1 + size_bytes);
    header[0] = kVoid;
    for (size_t i = size_bytes; i >= 1; --i, size >>= 8) header[i] = static_cast<uint8_t>(size);
    header[1] |= static_cast<uint8_t>(0x80 >> (size_bytes - 1));
    return Patch{at, std::move(header)};
}

/// Whether the data of a block or a group of blocks is what such an element holds: a block opens with a track number
/// of a byte and its laces fit it; a group holds only the elements of a group, one of which is its block (RFC 9559,
/// 5.1.3.5). A flipped bit may take one to the other, or to a Block outside a group.
bool holds_a_block(StreamReader& input, const ElementHeader& element) {
    using enum webm::Id;
    constexpr uint64_t kReferencePriority = 0xFA, kReferenceVirtual = 0xFD, kCodecState = 0xA4;
    constexpr uint64_t kInGroup[] = {static_cast<uint64_t>(kBlock),
                                     static_cast<uint64_t>(kBlockDuration),
                                     static_cast<uint64_t>(kReferenceBlock),
                                     static_cast<uint64_t>(kDiscardPadding),
                                     static_cast<uint64_t>(kBlockVirtual),
                                     static_cast<uint64_t>(kBlockAdditions),
                                     static_cast<uint64_t>(kSlices),
                                     kReferencePriority,
                                     kReferenceVirtual,
                                     kCodecState,
                                     static_cast<uint64_t>(kVoid),
                                     kCrc32};
    const int64_t end = element.end + static_cast<int64_t>(element.size);
    if (element.id == static_cast<uint64_t>(kSimpleBlock)) {
        const std::span<const uint8_t> track = input.seek(element.end) ? input.peek(1) : std::span<const uint8_t>();
        return element.size > 4 && !track.empty() && track[0] > 0x80 && track[0] < 0xFF &&
               laces_fit(input, element.end, element.size);
    }
    if (element.id != static_cast<uint64_t>(kBlockGroup)) return true;
    bool has_block = false;
    for (int64_t at = element.end; at < end;) {
        const std::optional<ElementHeader> child = header_at(input, at);
        if (!child || std::ranges::find(kInGroup, child->id) == std::end(kInGroup) || child->unknown_size() ||
            child->size > room_before(end, child->end))
            return false;
        has_block = has_block || child->id == static_cast<uint64_t>(kBlock);
        at = child->end + static_cast<int64_t>(child->size);
    }
    return has_block;
}

/// A child of a cluster, mended by a flipped bit of its header.
struct BitMend {
    Patch patch;
    ElementHeader header;
};

/// The child of a cluster at `at` as it stands with one bit flipped back in the bytes of its header from `first` up to
/// `last`, where it is then a block, a group of blocks or the cluster's time, and children of the cluster follow it
/// up to the cluster's `end`. A bit of the identifier or of the size's first byte may change the length of either.
std::optional<BitMend> mended_by_a_bit(StreamReader& input, int64_t at, int64_t end, size_t first, size_t last) {
    using enum webm::Id;
    constexpr uint64_t kIds[] = {static_cast<uint64_t>(kSimpleBlock), static_cast<uint64_t>(kBlockGroup),
                                 static_cast<uint64_t>(kTimecode)};
    if (!input.seek(at)) return std::nullopt;
    const std::span<const uint8_t> read = input.peek(kMostHeaderBytes);
    std::array<uint8_t, kMostHeaderBytes> bytes{};
    std::ranges::copy(read, bytes.begin());
    for (size_t byte = first; byte < std::min(last, read.size()); ++byte) {
        for (int bit = 0; bit < CHAR_BIT; ++bit) {
            std::array<uint8_t, kMostHeaderBytes> flipped = bytes;
            flipped[byte] ^= static_cast<uint8_t>(1 << bit);
            const std::optional<ElementHeader> header = parse_header({flipped.data(), read.size()}, at);
            if (!header || header->id_length != 1 || std::ranges::find(kIds, header->id) == std::end(kIds) ||
                !stands_in_cluster(*header, end) || !holds_a_block(input, *header) ||
                !children_reach(input, header->end + static_cast<int64_t>(header->size), end))
                continue;
            return BitMend{{at + static_cast<int64_t>(byte), {flipped[byte]}}, *header};
        }
    }
    return std::nullopt;
}

/// Mends in `patches` the children of a cluster from `at` to its `end` that damage spoilt, where the parse would
/// refuse the rest of the cluster, or pass over a child that it doesn't know, and lose the blocks from there on. A
/// child whose identifier or size a flipped bit changed, as one bit of either puts back where children follow one
/// another to the cluster's end, takes it back. Else the children go on at the first block or group behind the damage
/// from which they do: a block whose size runs past the cluster's end, or into no child, ends there, as its size was
/// the damage; bytes that begin no child there end the block before them, whose size damage then made smaller, or
/// else become a Void element.
void mend_cluster_children(StreamReader& input, int64_t at, int64_t end, std::vector<Patch>& patches) {
    using enum webm::Id;
    constexpr size_t kIdByte = 1, kMostSizeBytes = 8;
    const auto is_block = [](uint64_t id) {
        return id == static_cast<uint64_t>(kSimpleBlock) || id == static_cast<uint64_t>(kBlockGroup);
    };
    std::optional<ElementHeader> previous;
    while (at < end) {
        const std::optional<ElementHeader> header = header_at(input, at);
        const std::optional<ElementHeader> child = cluster_child_at(input, at, end);
        const int64_t child_end = child ? child->end + static_cast<int64_t>(child->size) : 0;
        // Behind a child, the next whose identifier damage changed is mended in its turn. A child that doesn't hold
        // what its kind does is first mended by a bit of its own header, and else needs a block behind it: a group
        // whose size damage shrank may end on the header of its block, whose size may read as another child.
        const bool holds = child && holds_a_block(input, *child);
        const auto followed = [&] {
            const std::optional<ElementHeader> behind = cluster_child_at(input, child_end, end);
            return child_end == end || (behind && (holds || (is_block(behind->id) && holds_a_block(input, *behind)))) ||
                   mended_by_a_bit(input, child_end, end, 0, kIdByte);
        };
        if (child && holds && followed()) {
            previous = child;
            at = child_end;
            continue;
        }
        std::optional<BitMend> mended = mended_by_a_bit(input, at, end, 0, kIdByte);
        if (!mended) mended = mended_by_a_bit(input, at, end, kIdByte, kIdByte + kMostSizeBytes);
        if (mended) {
            patches.push_back(std::move(mended->patch));
            previous = mended->header;
            at = mended->header.end + static_cast<int64_t>(mended->header.size);
            continue;
        }
        if (child && !holds && followed()) {
            previous = child;
            at = child_end;
            continue;
        }
        // The child whose size is damaged: this block, or the block before the bytes that begin none.
        const std::optional<ElementHeader> resized_block =
            header && is_block(header->id)          ? header
            : !header || !is_in_cluster(header->id) ? (previous && is_block(previous->id) ? previous : std::nullopt)
                                                    : std::nullopt;
        const int64_t from = resized_block ? resized_block->end + 1 : at + 1;
        const std::optional<int64_t> next = next_block_chain(input, from, end);
        if (!next) return;
        // A block whose size field can't hold the size that ends it there is lost, as the bytes are where none begins.
        std::optional<Patch> patch = resized_block ? resized(*resized_block, *next) : std::nullopt;
        if (!patch && *next > at) patch = void_over(at, *next - at);
        if (!patch) return;
        patches.push_back(std::move(*patch));
        previous.reset();
        at = *next;
    }
}

/// Where damage took a bit of a Cluster's identifier, a child of the segment at `at` whose size children of a cluster
/// fill, and that the parse would pass over unread with all its blocks, is the cluster: its identifier is put back.
void mend_cluster_id(HeaderReader& headers, int64_t at, int64_t segment_end, std::vector<Patch>& patches) {
    constexpr auto kCluster = static_cast<uint64_t>(webm::Id::kCluster);
    const std::optional<ElementHeader> element = headers.at(at);
    if (!element || !is_damaged_cluster_id(*element) || element->unknown_size() ||
        element->size > room_before(segment_end, element->end) ||
        !children_reach(headers.input, element->end, element->end + static_cast<int64_t>(element->size)))
        return;
    std::vector<uint8_t> id(4);
    for (size_t i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(kCluster >> (24 - 8 * i));
    patches.push_back({at, std::move(id)});
}

std::string name_of(uint64_t id);

/// Blocks whose laces don't fit them.
struct Misfits {
    size_t count = 0;
    uint64_t bytes = 0;
    std::string first;
};

/// Makes each block from `at` to `end` whose laces don't fit it a Void element in `patches`, which the parser passes
/// over: the damage costs that block alone. Blocks stand in a cluster, or in a group within one.
void pass_over_misfit_blocks(HeaderReader& headers, int64_t at, int64_t end, std::vector<Patch>& patches,
                             Misfits& misfits) {
    using enum webm::Id;
    StreamReader& input = headers.input;
    for (std::optional<ElementHeader> child; at < end && (child = headers.at(at));) {
        if (child->unknown_size() || child->size > room_before(end, child->end)) return;
        const int64_t child_end = child->end + static_cast<int64_t>(child->size);
        if (child->id == static_cast<uint64_t>(kBlockGroup)) {
            pass_over_misfit_blocks(headers, child->end, child_end, patches, misfits);
        } else if ((child->id == static_cast<uint64_t>(kSimpleBlock) || child->id == static_cast<uint64_t>(kBlock)) &&
                   !laces_fit(input, child->end, child->size)) {
            if (std::optional<std::vector<uint8_t>> header = void_header_over(*child, at)) {
                if (misfits.count++ == 0)
                    misfits.first = name_of(child->id) + " of " + std::to_string(child->size) + " bytes at byte " +
                                    std::to_string(at);
                misfits.bytes += child->size;
                patches.push_back({at, std::move(*header)});
            }
        }
        at = child_end;
    }
}

/// Patches in `patches` each flag of the track entry `entry` whose value damage set above 1 to the bit that tells it:
/// the parse refuses a flag of another value, and with it every track of the file. A flipped bit above the lowest
/// leaves the flag as it was. A flag, an unsigned integer of up to 8 bytes (RFC 8794, 7.2), whose size damage raised
/// over the bytes behind it, or that a sibling's raised size made of the bytes of another, is such a flag too.
void mend_track_flags(StreamReader& input, const ElementHeader& entry, std::vector<Patch>& patches) {
    using enum webm::Id;
    constexpr uint64_t kFlags[] = {static_cast<uint64_t>(kFlagEnabled), static_cast<uint64_t>(kFlagDefault),
                                   static_cast<uint64_t>(kFlagForced), static_cast<uint64_t>(kFlagLacing)};
    constexpr uint64_t kMostIntegerBytes = 8;
    const int64_t end = entry.end + static_cast<int64_t>(entry.size);
    for (int64_t at = entry.end; at < end;) {
        const std::optional<ElementHeader> child = header_at(input, at);
        if (!child || child->unknown_size() || child->size > room_before(end, child->end)) return;
        if (child->size >= 1 && child->size <= kMostIntegerBytes &&
            std::ranges::find(kFlags, child->id) != std::end(kFlags)) {
            const std::span<const uint8_t> value =
                input.seek(child->end) ? input.peek(child->size) : std::span<const uint8_t>();
            if (value.size() == child->size &&
                (value.back() > 1 || std::ranges::any_of(value.first(value.size() - 1), std::identity{}))) {
                std::vector<uint8_t> bit(value.size(), 0);
                bit.back() = value.back() & 1;
                patches.push_back({child->end, std::move(bit)});
            }
        }
        at = child->end + static_cast<int64_t>(child->size);
    }
}

/// Patches in `patches` the identifier of each child of the list of tracks that lies from `at` to `end` that a flipped
/// bit took from a TrackEntry, of which the list holds nothing else but Void and CRC-32 elements (RFC 9559, 5.1.4):
/// the parse would pass over it, and the track would be lost without a word. The flags of each entry are mended too.
void mend_track_entry_ids(StreamReader& input, int64_t at, int64_t end, std::vector<Patch>& patches) {
    constexpr auto kTrackEntry = static_cast<uint64_t>(webm::Id::kTrackEntry);
    for (std::optional<ElementHeader> child; at < end && (child = header_at(input, at));) {
        const bool one_byte = child->id_length == 1;
        const bool entry =
            child->id == kTrackEntry || (one_byte && child->id != static_cast<uint64_t>(webm::Id::kVoid) &&
                                         child->id != kCrc32 && std::has_single_bit(child->id ^ kTrackEntry));
        if (entry && child->id != kTrackEntry) patches.push_back({at, {static_cast<uint8_t>(kTrackEntry)}});
        if (child->unknown_size() || child->size > room_before(end, child->end)) return;
        if (entry) mend_track_flags(input, *child, patches);
        at = child->end + static_cast<int64_t>(child->size);
    }
}

/// Patches in `patches` the size of each child of the segment's information, which lies from `at` to `end`, that damage
/// changed, so that it runs past the information or ends where none of its children begins: the parse would refuse the
/// file ahead of its tracks. It ends where children of the information begin, within a few KiB, that follow one another
/// to its end, or else with the information. Damage of another kind is left to the parse.
void mend_info_children(StreamReader& input, int64_t at, int64_t end, std::vector<Patch>& patches) {
    using enum webm::Id;
    constexpr uint64_t kSegmentUid = 0x73A4;
    constexpr uint64_t kChildren[] = {static_cast<uint64_t>(kTimecodeScale),
                                      static_cast<uint64_t>(kDuration),
                                      static_cast<uint64_t>(kDateUtc),
                                      static_cast<uint64_t>(kTitle),
                                      static_cast<uint64_t>(kMuxingApp),
                                      static_cast<uint64_t>(kWritingApp),
                                      kSegmentUid,
                                      static_cast<uint64_t>(kVoid),
                                      kCrc32};
    const auto is_child = [&](const std::optional<ElementHeader>& child) {
        return child && std::ranges::find(kChildren, child->id) != std::end(kChildren) && !child->unknown_size();
    };
    const auto child_at = [&](int64_t position) -> std::optional<ElementHeader> {
        std::optional<ElementHeader> child = header_at(input, position);
        if (!is_child(child) || child->size > room_before(end, child->end)) return std::nullopt;
        return child;
    };
    const auto children_reach_end = [&](int64_t position) {
        while (position < end) {
            const std::optional<ElementHeader> child = child_at(position);
            if (!child) return false;
            position = child->end + static_cast<int64_t>(child->size);
        }
        return position == end;
    };
    while (at < end) {
        const std::optional<ElementHeader> child = header_at(input, at);
        const auto fits = [&](const std::optional<ElementHeader>& element) {
            return element && !element->unknown_size() && element->size <= room_before(end, element->end);
        };
        // The parse passes over an element that it doesn't know, as one whose identifier damage changed.
        if (!is_child(child) && fits(child)) {
            at = child->end + static_cast<int64_t>(child->size);
            continue;
        }
        if (!is_child(child)) return;
        const int64_t stated =
            fits(child) ? child->end + static_cast<int64_t>(child->size) : std::numeric_limits<int64_t>::max();
        // The next child's own size may be the damage.
        if (const std::optional<ElementHeader> behind = stated < end ? header_at(input, stated) : std::nullopt;
            stated == end || is_child(behind) || fits(behind)) {
            at = stated;
            continue;
        }
        // Within a few KiB: a title or a writer's name is short.
        constexpr int64_t kMostSearched = 4096;
        int64_t next = child->end;
        while (next < std::min(end, child->end + kMostSearched) && !children_reach_end(next)) ++next;
        if (next == child->end + kMostSearched) next = end;
        std::optional<Patch> patch = resized(*child, next);
        if (!patch) return;
        patches.push_back(std::move(*patch));
        at = next;
    }
}

/// Where the list of tracks `tracks` ends: where its size says, `stated_end`, or where track entries follow it, as
/// where damage made the size smaller and hid them from the parse, behind the last of them, with the size that says so
/// put in `patches`. Only a track entry, a Void or a CRC-32 element may stand in the list (RFC 9559, 5.1.4), and a
/// track entry nowhere else.
int64_t end_of_tracks(HeaderReader& headers, const ElementHeader& tracks, int64_t stated_end, int64_t segment_end,
                      std::vector<Patch>& patches) {
    using enum webm::Id;
    int64_t end = stated_end;
    bool hides_entries = false;
    for (std::optional<ElementHeader> child; end < segment_end && (child = header_at(headers.input, end));) {
        const bool is_entry = child->id == static_cast<uint64_t>(kTrackEntry);
        if ((!is_entry && child->id != static_cast<uint64_t>(kVoid) && child->id != kCrc32) || child->unknown_size() ||
            child->size > room_before(segment_end, child->end))
            break;
        hides_entries = hides_entries || is_entry;
        end = child->end + static_cast<int64_t>(child->size);
    }
    if (!hides_entries || !ends_cluster(headers, end, segment_end)) return stated_end;
    std::optional<Patch> patch = resized(tracks, end);
    if (!patch) return stated_end;
    patches.push_back(std::move(*patch));
    return end;
}

/// Whether an element that may stand in the EBML header (RFC 8794, 11.2), or the header's end at `end`, begins `at`
/// bytes into `header`.
bool begins_header_child(std::span<const uint8_t> header, size_t at) {
    using enum webm::Id;
    if (at == header.size()) return true;
    const std::optional<kvx::EbmlElementHeader> child =
        at < header.size() ? kvx::read_ebml_element_header(header.subspan(at)) : std::nullopt;
    if (!child || child->size > header.size() - at - child->header_length) return false;
    switch (static_cast<webm::Id>(child->id)) {
        case kEbmlVersion:
        case kEbmlReadVersion:
        case kEbmlMaxIdLength:
        case kEbmlMaxSizeLength:
        case kDocType:
        case kDocTypeVersion:
        case kDocTypeReadVersion:
        case kVoid: return true;
        default: return child->id == kCrc32;
    }
}

/// Where damage changed the size of the DocType, so that its value reads more or less than the type and the header's
/// children no longer follow one another, the size under which it reads "webm" or "matroska" and the next child, or
/// the header's end, follows: the patch of its size field, which keeps its length.
std::optional<Patch> doc_type_size_patch(StreamReader& input, const ElementHeader& ebml) {
    constexpr uint64_t kLongestHeader = 256;
    if (ebml.size > kLongestHeader || !input.seek(ebml.end)) return std::nullopt;
    std::vector<uint8_t> bytes(ebml.size);
    if (input.read(bytes) != bytes.size()) return std::nullopt;
    const std::span<const uint8_t> header(bytes);
    for (size_t at = 0; at < header.size();) {
        const std::optional<kvx::EbmlElementHeader> child = kvx::read_ebml_element_header(header.subspan(at));
        if (!child) return std::nullopt;
        const size_t data = at + child->header_length;
        if (child->id != static_cast<uint64_t>(webm::Id::kDocType)) {
            if (child->size > header.size() - data) return std::nullopt;
            at = data + child->size;
            continue;
        }
        constexpr std::string_view kTypes[] = {"webm", "matroska"};
        for (const std::string_view type : kTypes) {
            if (header.size() - data < type.size() || !std::ranges::equal(header.subspan(data, type.size()), type) ||
                !begins_header_child(header, data + type.size()))
                continue;
            // The type's own size, or one that pads it with zeros (RFC 8794, 7.4).
            const bool padded = child->size >= type.size() && child->size <= header.size() - data &&
                                std::ranges::all_of(header.subspan(data + type.size(), child->size - type.size()),
                                                    [](uint8_t byte) { return byte == 0; });
            if (padded) return std::nullopt;
            const size_t size_length = child->header_length - child->id_length;
            std::vector<uint8_t> size(size_length);
            uint64_t value = type.size();
            for (size_t i = size_length; i-- > 0; value >>= 8) size[i] = static_cast<uint8_t>(value);
            size[0] |= static_cast<uint8_t>(0x80 >> (size_length - 1));
            return Patch{ebml.end + static_cast<int64_t>(at + child->id_length), std::move(size)};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

/// Whether the element of the segment at `at` runs past the segment's end to end whole where the file holds an element
/// that may stand in a segment, or ends: bytes written twice within the segment, as a cluster that a writer wrote
/// again, moved its last elements past the end that its size states, and those are the segment's.
bool runs_past_the_segment(HeaderReader& headers, int64_t at, int64_t segment_end) {
    const int64_t file_end = headers.input.size();
    const std::optional<ElementHeader> element = headers.at(at);
    if (!element || !is_top_level(element->id) || element->unknown_size() || segment_end >= file_end ||
        element->size <= room_before(segment_end, element->end) || element->size > room_before(file_end, element->end))
        return false;
    return ends_cluster(headers, element->end + static_cast<int64_t>(element->size), file_end);
}

/// The header of the segment, which follows the EBML header (RFC 8794, 13; RFC 9559, 5.1). Where damage changed its
/// identifier, or its size to one that its first child runs past, the element there whose first child is one that a
/// segment holds is the segment: `patches` then put back its identifier, and make it run to the end of the file.
std::optional<ElementHeader> segment_header_at(HeaderReader& headers, int64_t position, std::vector<Patch>& patches) {
    constexpr std::array<uint8_t, 4> kSegmentId = {0x18, 0x53, 0x80, 0x67};
    std::array<uint8_t, kMostHeaderBytes> bytes{};
    if (!headers.input.seek(position)) return std::nullopt;
    const size_t read = headers.input.readWithoutLookAhead(bytes);
    const std::optional<ElementHeader> found = headers.at(position);
    if (found && found->id == static_cast<uint64_t>(webm::Id::kSegment) && found->unknown_size()) return found;
    // The identifier of 4 bytes, whose first may have lost the bits that tell its length.
    const bool renamed = !found || found->id != static_cast<uint64_t>(webm::Id::kSegment);
    std::ranges::copy(kSegmentId, bytes.begin());
    std::optional<ElementHeader> segment = parse_header({bytes.data(), read}, position);
    if (!segment) return std::nullopt;
    const std::optional<ElementHeader> first = headers.at(segment->end);
    if (!first || !is_top_level(first->id) || first->id == kCrc32) return renamed ? std::nullopt : found;
    if (renamed) patches.push_back({position, {kSegmentId.begin(), kSegmentId.end()}});
    if (segment->unknown_size()) return segment;
    // A first child that the file holds whole and the segment doesn't tells that the segment's size is the damaged one.
    const int64_t file_end = headers.input.size();
    const bool beyond_file = segment->size > room_before(file_end, segment->end);
    const int64_t segment_end = beyond_file ? file_end : segment->end + static_cast<int64_t>(segment->size);
    if (first->unknown_size() || first->size > room_before(file_end, first->end) ||
        first->size <= room_before(segment_end, first->end))
        return segment;
    Patch to_the_end = size_to_the_end(*segment, file_end);
    std::ranges::copy(to_the_end.bytes, bytes.begin() + kSegmentId.size());
    patches.push_back(std::move(to_the_end));
    return parse_header({bytes.data(), read}, position);
}

/// The patches that the parser reads. They make every cluster whose size alone is damaged end where its children do: a
/// damaged size would lose the cluster's blocks, or those of the clusters that it claims. In a segment of unknown size,
/// which ends at the first element that the parser doesn't know as a child of a segment, attached files become a Void
/// element, and the clusters behind them stay in the segment. With `check_laces`, so does each block whose laces don't
/// fit it, counted in `misfits`.
std::vector<Patch> parser_patches(StreamReader& input, bool check_laces, Misfits& misfits) {
    std::vector<Patch> patches;
    HeaderReader headers(input);
    const std::optional<ElementHeader> ebml = headers.at(0);
    if (!ebml || ebml->id != static_cast<uint64_t>(webm::Id::kEbml) || ebml->unknown_size()) return patches;
    if (std::optional<Patch> doc_type = doc_type_size_patch(input, *ebml)) patches.push_back(std::move(*doc_type));
    const std::optional<ElementHeader> segment =
        segment_header_at(headers, ebml->end + static_cast<int64_t>(ebml->size), patches);
    if (!segment) return patches;
    const int64_t file_end = input.size();
    int64_t segment_end = segment->unknown_size() || segment->size > room_before(file_end, segment->end)
                              ? file_end
                              : segment->end + static_cast<int64_t>(segment->size);
    for (int64_t at = segment->end; at < segment_end;) {
        // A writer that leaves a cluster's size unknown, as one that records live does, knows none of them: there is
        // no size to be damaged, and following the clusters' children would read the whole file before the parse.
        if (const std::optional<ElementHeader> element = headers.at(at);
            element && element->id == static_cast<uint64_t>(webm::Id::kCluster) && element->unknown_size())
            break;
        if (const std::optional<ElementHeader> element = headers.at(at);
            element && element->id == kAttachments && segment->unknown_size()) {
            if (auto header = void_header_over(*element, at)) patches.push_back({at, std::move(*header)});
        }
        if (runs_past_the_segment(headers, at, segment_end)) {
            patches.push_back(size_to_the_end(*segment, file_end));
            segment_end = file_end;
        }
        if (check_laces) mend_cluster_id(headers, at, segment_end, patches);
        if (std::optional<int64_t> end = end_of_element(headers, at, segment_end, patches)) {
            const std::optional<ElementHeader> element = headers.at(at);
            if (check_laces && element && element->id == static_cast<uint64_t>(webm::Id::kCluster)) {
                mend_cluster_children(headers.input, element->end, *end, patches);
                pass_over_misfit_blocks(headers, element->end, *end, patches, misfits);
            }
            if (element && element->id == static_cast<uint64_t>(webm::Id::kInfo))
                mend_info_children(input, element->end, *end, patches);
            if (element && element->id == static_cast<uint64_t>(webm::Id::kTracks)) {
                end = end_of_tracks(headers, *element, *end, segment_end, patches);
                mend_track_entry_ids(input, element->end, *end, patches);
            }
            at = *end;
            continue;
        }
        // Past other damage, the search goes on at the next cluster, as the parse does.
        bool too_far = false;
        const std::optional<int64_t> cluster = next_cluster(input, at + 1, too_far);
        if (!cluster) break;
        at = *cluster;
    }
    return patches;
}

std::string name_of(uint64_t id) {
    using enum webm::Id;
    switch (static_cast<webm::Id>(id)) {
        case kSegment: return "a Segment";
        case kSeekHead: return "a SeekHead";
        case kInfo: return "an Info";
        case kTracks: return "a Tracks";
        case kTrackEntry: return "a TrackEntry";
        case kCodecPrivate: return "a CodecPrivate";
        case kCluster: return "a Cluster";
        case kTimecode: return "a Timecode";
        case kSimpleBlock: return "a SimpleBlock";
        case kBlockGroup: return "a BlockGroup";
        case kBlock: return "a Block";
        case kCues: return "a Cues";
        case kTags: return "a Tags";
        case kVoid: return "a Void";
        default: break;
    }
    char hex[24];
    std::snprintf(hex, sizeof hex, "an element 0x%llX", static_cast<unsigned long long>(id));
    return hex;
}

/// Where the damage that the parse met at `stop`, where it refused with `status`, begins, with the element that it
/// lies in. Its header ends there; it follows the element that was begun last, or is that one's first child.
std::string damage_from(StreamReader& input, const ElementMetadata& last, int64_t stop, const Status& status) {
    const int64_t after_last = static_cast<int64_t>(std::min<uint64_t>(last.position + last.header_size, INT64_MAX));
    const int64_t after_whole = static_cast<int64_t>(std::min<uint64_t>(after_last + last.size, INT64_MAX));
    std::optional<ElementHeader> header;
    int64_t from = stop;
    for (const int64_t start : {after_whole, after_last}) {
        header = header_at(input, start);
        if (header && header->end == stop) {
            from = start;
            break;
        }
        header.reset();
    }
    std::string text = "The file is damaged from byte " + std::to_string(from) + " on";
    if (header) {
        text += " (" + name_of(header->id) + " of " + std::to_string(header->size) + " bytes";
        text +=
            status.code == Status::kElementOverflow ? ", more than the element that holds it)" : " that can't be read)";
    }
    return text;
}

std::string damage_at(StreamReader& input, const ElementMetadata& last, int64_t stop, const Status& status,
                      bool too_far, bool hides_tracks) {
    const std::string text = damage_from(input, last, stop, status);
    if (hides_tracks) return text + ", in the list of tracks: a track of the file may be missing.";
    return text + (too_far ? ", and no cluster begins in the " + std::to_string(SegmentIndex::kMostDamageBytes >> 20) +
                                 " MiB behind."
                           : ", and no cluster follows it.");
}

/// Why a parse that ended with `status` found no list of tracks.
std::string fault_without_tracks(StreamReader& input, const Indexer& indexer, const Status& status) {
    if (indexer.doc_type && indexer.doc_type->empty())
        return "Its EBML header names no document type, where a WebM file's names \"webm\": it is damaged.";
    if (indexer.doc_type && *indexer.doc_type != "webm")
        return "Its EBML header names the document type \"" + kvx::printable_text(*indexer.doc_type) +
               "\", not \"webm\".";
    if (status.completed_ok()) return "The file holds no list of tracks (Tracks).";
    const int64_t stop = static_cast<int64_t>(std::min<uint64_t>(input.position(), INT64_MAX));
    const bool cut = indexer.oversized || input.size() <= stop;
    const std::string where = !indexer.doc_type      ? ", in the EBML header that opens it"
                              : indexer.tracks_begun ? ", in its list of tracks, of which no track can be read"
                                                     : ", before its list of tracks";
    return damage_from(input, indexer.last, stop, status) + where + (cut ? ": it is cut or damaged." : ".");
}

/// Whether the frames hold the same bytes, or one of them can't be read.
bool same_bytes(StreamReader& input, const FrameLocation& a, const FrameLocation& b) {
    constexpr size_t kStep = 64 << 10;
    std::vector<uint8_t> first, second;
    for (uint64_t at = 0; at < a.size; at += kStep) {
        first.resize(static_cast<size_t>(std::min<uint64_t>(kStep, a.size - at)));
        second.resize(first.size());
        if (!input.seek(a.position + static_cast<int64_t>(at)) || input.readWithoutLookAhead(first) != first.size() ||
            !input.seek(b.position + static_cast<int64_t>(at)) || input.readWithoutLookAhead(second) != second.size())
            return true;
        if (first != second) return false;
    }
    return true;
}

/// A cluster that a writer or a copy wrote twice gives its frames again, each at the time and of the size that it had:
/// where the times of a track go back, a frame that a frame before it, among the last ones that weren't passed over,
/// matches in time, size, kind and bytes is that frame again, and is passed over. Played in its turn, a repeat would
/// send the times back, and the frames behind it would follow it. Frames that damage moved back match none, and stay
/// for `mend_times_that_go_back`, as does a frame of other bytes that damage gave the time of one of the same size.
void drop_repeated_frames(StreamReader& input, std::vector<FrameLocation>& frames) {
    constexpr size_t kLongestRun = 1024;
    size_t kept = 0;
    // The frames laced behind a repeat's first frame are of its block.
    bool repeats = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameLocation& frame = frames[i];
        if (frame.laced && repeats) continue;
        repeats = false;
        if (kept > 0 && !frame.laced && frame.time <= frames[kept - 1].time) {
            for (size_t j = kept; j-- > 0 && kept - j <= kLongestRun && frames[j].time >= frame.time;) {
                const FrameLocation& earlier = frames[j];
                // The nearest frame of its time, size and kind is the one that it repeats, if any: one comparison
                // of bytes a frame, however many frames share those.
                if (earlier.time == frame.time && earlier.size == frame.size && earlier.key == frame.key &&
                    !earlier.laced) {
                    repeats = same_bytes(input, earlier, frame);
                    break;
                }
            }
        }
        if (!repeats) frames[kept++] = frame;
    }
    frames.resize(kept);
}

/// The frames of VP8 and Vorbis follow one another in the order in which they are presented, so the times of a track
/// never go back; where they do, damage took the time of a block, or a cluster's time and with it those of its blocks.
/// A lone frame out of line is damaged. Where they go back by more than a second, the step back divides the frames
/// around it into a run ahead of the frame behind it and a run behind the frame before it: the damaged one is the run
/// that jumps by more than a second on both of its sides, the shorter where both do or where neither has a frame beyond
/// it. A run at the end that jumps past the end that the segment states is damaged too, as nothing comes back to tell,
/// and so is one at the start that jumps from before the segment's start. A damaged run keeps its steps and follows the
/// frame before it by that frame's own step. Smaller steps back, and runs longer than a few clusters' frames, are left.
void mend_times_that_go_back(std::vector<FrameLocation>& frames, double segment_duration) {
    constexpr size_t kLongestRun = 1024;
    constexpr double kLeastJump = 1;  // seconds
    const size_t count = frames.size();
    const auto time = [&](size_t i) { return frames[i].time; };
    const auto jumps = [&](size_t from, size_t to) { return std::abs(time(to) - time(from)) > kLeastJump; };
    // Moves [first, last] to follow the frame before `first`, or to precede the frame behind `last` for a run at the
    // start, from the segment's start on where that frame lies there; no frame is placed past the frame behind the run.
    const auto move = [&](size_t first, size_t last) {
        double to = first >= 1 ? time(first - 1) : time(last + 1) - (time(last) - time(first));
        if (first >= 2) to += std::max(time(first - 1) - time(first - 2), 0.0);
        if (first == 0 && last + 2 < count) to -= std::max(time(last + 2) - time(last + 1), 0.0);
        if (first == 0 && time(last + 1) >= 0) to = std::max(to, 0.0);
        const double shift = to - time(first);
        for (size_t i = first; i <= last; ++i) {
            frames[i].time += shift;
            if (last + 1 < count) frames[i].time = std::min(frames[i].time, time(last + 1));
        }
    };
    // Times that go back at every frame would have each step walk the longest runs: the walks stop at a bound of the
    // track's length.
    for (size_t k = 0, walked = 0; k + 1 < count && walked < 8 * count + 4 * kLongestRun; ++k) {
        if (!(time(k + 1) < time(k))) continue;
        // A lone frame out of line, which the frames on both of its sides agree against, is damaged however little.
        if ((k >= 1 ? time(k - 1) <= time(k + 1) : k + 2 < count) && (k + 2 >= count || time(k + 1) <= time(k + 2))) {
            move(k, k);
            continue;
        }
        if (k + 2 < count && time(k) <= time(k + 2) && (k == 0 || time(k - 1) <= time(k))) {
            move(k + 1, k + 1);
            continue;
        }
        if (!(time(k) - time(k + 1) > kLeastJump)) continue;
        // Ahead: [ahead, k], later than the frame behind k; behind: [k + 1, behind], earlier than the frame at k.
        size_t ahead = k, behind = k + 1;
        while (ahead > 0 && k - ahead < kLongestRun && time(ahead - 1) > time(k + 1)) --ahead;
        while (behind + 1 < count && behind - k < kLongestRun && time(behind + 1) < time(k)) ++behind;
        walked += behind - ahead;
        const bool ahead_bounded = ahead > 0 && time(ahead - 1) <= time(k + 1) && jumps(ahead - 1, ahead);
        const bool behind_bounded = behind + 1 < count && time(behind + 1) >= time(k) && jumps(behind, behind + 1);
        const bool ahead_shorter = k - ahead <= behind - k - 1;
        const bool unbounded = ahead == 0 && behind + 1 == count;
        if ((ahead_bounded && (!behind_bounded || ahead_shorter)) || (unbounded && ahead_shorter)) {
            move(ahead, k);
        } else if (behind_bounded || unbounded) {
            move(k + 1, behind);
        }
    }
    // So does a run at the start that lies before the segment's start, where it jumps to the frames from there on.
    size_t first_after_start = 0;
    while (first_after_start < count && first_after_start < kLongestRun && time(first_after_start) < 0)
        ++first_after_start;
    if (first_after_start > 0 && first_after_start < count && jumps(first_after_start - 1, first_after_start))
        move(0, first_after_start - 1);
    if (segment_duration <= 0 || count < 2) return;
    size_t first_past = count;
    while (first_past > 1 && count - first_past < kLongestRun && time(first_past - 1) > segment_duration + kLeastJump)
        --first_past;
    if (first_past < count && time(first_past - 1) <= segment_duration && jumps(first_past - 1, first_past))
        move(first_past, count - 1);
}

/// A block's time is its cluster's plus a signed offset, so it may lie before the segment's start: writers that keep
/// the times of a source that begins before 0 place blocks there. All tracks move together until the earliest block
/// starts at 0, and the segment's end with them, so that the tracks stay in step and every picture keeps its place.
/// CodecDelay then counts what the decoder's first output holds before the sound (the first packets of Vorbis), which
/// only primes it: a packet that it moves before the start starts there.
void place_frames(SegmentIndex& index) {
    double earliest = 0;
    for (const IndexedTrack& track : index.tracks)
        for (const FrameLocation& frame : track.frames) earliest = std::min(earliest, frame.time);
    for (IndexedTrack& track : index.tracks) {
        const double delay = static_cast<double>(track.entry.codec_delay.value()) / 1e9;
        for (FrameLocation& frame : track.frames) frame.time = std::max(frame.time - earliest - delay, 0.0);
    }
    if (index.duration > 0) index.duration -= earliest;
}

/// A Vorbis identification header whose rate (Vorbis I, 4.2.2) damage changed, where the track entry's
/// SamplingFrequency holds the stream's: the blocks' times tell which. A packet completes from half a short block's
/// samples to half a long one's (4.3.8), so over the track the packets come at a pace that only rates within those
/// bounds give. Where the header's rate lies outside them, or makes no header, and the entry's within, the header takes
/// the entry's: taken as it stood, a rate a thousand times the stream's made each packet's samples last a thousandth
/// of its time, and a decoded copy filled the rest with silence, gigabytes for a file of kilobytes.
void mend_vorbis_rate(IndexedTrack& track) {
    constexpr size_t kFewestPackets = 16;
    /// audio_sample_rate, behind the packet type, the word "vorbis", vorbis_version and audio_channels.
    constexpr size_t kRateAt = 12, kRateSize = 4;
    const std::vector<FrameLocation>& frames = track.frames;
    if (track.entry.codec_id.value() != kVorbisCodecId || !track.entry.audio.is_present() ||
        !track.entry.audio.value().sampling_frequency.is_present() || frames.size() < kFewestPackets)
        return;
    const double seconds = frames.back().time - frames.front().time;
    const double entry = track.entry.audio.value().sampling_frequency.value();
    std::vector<uint8_t>& codec_private = *track.entry.codec_private.mutable_value();
    const std::deque<kvx::ByteSpan> headers = split_lace(kvx::ByteCursor(codec_private));
    if (!(seconds > 0) || !(entry >= 1 && entry < INT_MAX) || headers.empty() ||
        headers.front().size() < kRateAt + kRateSize)
        return;
    const kvx::ByteSpan identification = headers.front();
    // The block sizes are read from the header as the entry's rate would mend it, which has to be one.
    std::vector<uint8_t> mended(identification.begin(), identification.end());
    kvx::store_le<uint32_t>(mended.data() + kRateAt, static_cast<uint32_t>(entry));
    kvx::VorbisStream as_mended, as_stated;
    if (std::ranges::equal(mended, identification) || !as_mended.add_header(mended)) return;
    const double short_block = vorbis_info_blocksize(&as_mended.info, 0);
    const double long_block = vorbis_info_blocksize(&as_mended.info, 1);
    const double packets_per_second = static_cast<double>(frames.size() - 1) / seconds;
    // Within a factor of two of the bounds, for times rounded to the timecode scale and blocks laced at the end.
    const auto paced = [&](double rate) {
        const double samples = rate / packets_per_second;
        return samples >= short_block / 4 && samples <= long_block;
    };
    if (!paced(as_mended.info.rate) ||
        (as_stated.add_header(identification) && paced(static_cast<double>(as_stated.info.rate))))
        return;
    const auto at = static_cast<size_t>(identification.data() - codec_private.data()) + kRateAt;
    std::copy_n(mended.begin() + kRateAt, kRateSize, codec_private.begin() + static_cast<ptrdiff_t>(at));
}

/// The usual step between the times of a track's frames: the median of its steps; 0 for fewer than two frames.
double usual_step(const std::vector<FrameLocation>& frames) {
    std::vector<double> steps;
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i].time > frames[i - 1].time) steps.push_back(frames[i].time - frames[i - 1].time);
    if (steps.empty()) return 0;
    std::ranges::nth_element(steps, steps.begin() + static_cast<ptrdiff_t>(steps.size() / 2));
    return steps[steps.size() / 2];
}

/// Of a block whose track number no track entry lists, the track that damage took it from: the one track whose number
/// one flipped bit gives, and of several, the one whose frames around the block's place leave a gap for it, of more
/// than a usual step and a half, the block's time a step or so from the frame before and from the frame behind, where
/// the others go on. Nothing where none does, or several.
IndexedTrack* owner_of(SegmentIndex& index, const Indexer::UnlistedBlock& block) {
    if (block.frames.empty()) return nullptr;
    std::vector<IndexedTrack*> candidates;
    for (IndexedTrack& track : index.tracks)
        if (std::popcount(track.entry.track_number.value() ^ block.track_number) == 1) candidates.push_back(&track);
    if (candidates.size() == 1) return candidates.front();
    const double time = block.frames.front().time;
    IndexedTrack* gapped = nullptr;
    for (IndexedTrack* track : candidates) {
        const std::vector<FrameLocation>& frames = track->frames;
        const double step = usual_step(frames);
        const auto next = std::ranges::upper_bound(frames, block.frames.front().position, {}, &FrameLocation::position);
        const bool after_one = next != frames.begin(), before_one = next != frames.end();
        const auto fits = [&](double distance) { return distance > 0.5 * step && distance < 1.5 * step; };
        if (step <= 0 || (!after_one && !before_one) || (after_one && !fits(time - std::prev(next)->time)) ||
            (before_one && !fits(next->time - time)) ||
            (after_one && before_one && next->time - std::prev(next)->time < 1.5 * step))
            continue;
        if (gapped) return nullptr;
        gapped = track;
    }
    return gapped;
}

/// Places each block whose track number damage changed among the frames of the track that it was taken from, in file
/// order, where a flipped bit would have lost its frames without a word; one that no track tells is named as damage.
void place_unlisted_blocks(SegmentIndex& index, std::deque<Indexer::UnlistedBlock>& blocks) {
    for (Indexer::UnlistedBlock& block : blocks) {
        IndexedTrack* const owner = owner_of(index, block);
        if (!owner) {
            if (index.damage.empty() && !block.frames.empty())
                index.damage = "The block at byte " + std::to_string(block.position) + " names track " +
                               std::to_string(block.track_number) +
                               ", which the file doesn't list: its track number is damaged, and its frames are lost.";
            continue;
        }
        std::vector<FrameLocation>& frames = owner->frames;
        const auto at = std::ranges::upper_bound(frames, block.frames.front().position, {}, &FrameLocation::position);
        frames.insert(at, block.frames.begin(), block.frames.end());
    }
}

/// One parse of the segment; `damaged` tells whether it met damage past the list of tracks. With `check_laces`, blocks
/// whose laces don't fit them are passed over.
std::optional<SegmentIndex> parse_segment(StreamReader& input, std::string& fault, bool check_laces, bool& damaged) {
    Misfits misfits;
    std::vector<Patch> patches = input.canSeek() ? parser_patches(input, check_laces, misfits) : std::vector<Patch>{};
    std::ranges::stable_sort(patches, {}, &Patch::position);
    input.seek(0);
    MkvReaderAdapter reader(input, std::move(patches));
    Indexer indexer(reader);
    webm::WebmParser parser;
    Status status = parser.Feed(&indexer, &reader);
    if (!indexer.has_tracks) {
        fault = fault_without_tracks(input, indexer, status);
        return std::nullopt;
    }
    // Past damage, the parse goes on at the next cluster: each time further on, so the file is read about once.
    SegmentIndex& index = indexer.index;
    damaged = false;
    while (!status.completed_ok() && (status.code != Status::kEndOfFile || indexer.oversized)) {
        damaged = true;
        const int64_t stop = static_cast<int64_t>(reader.Position());
        bool too_far = false;
        const std::optional<int64_t> cluster = next_cluster(input, stop, too_far);
        // Damage in the list of tracks costs the tracks that it hides, which no job can then be told of; clusters
        // behind it show that the file wasn't only cut there. Damage that no cluster follows, as in the last one,
        // costs what lies from it to the end, within the bound that `next_cluster` searched, as damage before a
        // cluster costs what lies up to it: the frames before it are read, as a file cut there is.
        const bool hides_tracks = cluster && static_cast<uint64_t>(stop) < indexer.tracks_end;
        if (too_far || hides_tracks) index.damage = damage_at(input, indexer.last, stop, status, too_far, hides_tracks);
        if (hides_tracks && index.tracks_damage.empty()) index.tracks_damage = index.damage;
        if (!cluster) break;
        input.seek(*cluster);
        indexer.oversized = false;
        parser.DidSeek();
        status = parser.Feed(&indexer, &reader);
        if (static_cast<int64_t>(reader.Position()) <= *cluster) input.seek(*cluster + 1);
    }
    damaged = damaged || indexer.passed_unknown;
    index.misfit_blocks = misfits.count;
    index.first_misfit_block = misfits.first;
    if (misfits.bytes > SegmentIndex::kMostDamageBytes && index.damage.empty())
        index.damage = "The file is damaged: the laces of " + std::to_string(misfits.count) +
                       " blocks state more bytes than their block holds, from " + misfits.first + " on.";
    place_unlisted_blocks(index, indexer.unlisted);
    for (IndexedTrack& track : index.tracks) {
        drop_repeated_frames(input, track.frames);
        mend_times_that_go_back(track.frames, index.duration);
    }
    place_frames(index);
    for (IndexedTrack& track : index.tracks) mend_vorbis_rate(track);
    return std::move(index);
}

}  // namespace

std::deque<kvx::ByteSpan> split_lace(kvx::ByteCursor lace) {
    std::vector<size_t> sizes(lace.u8());
    for (size_t& size : sizes)
        for (int byte = UINT8_MAX; byte == UINT8_MAX; size += byte) byte = lace.u8();
    std::deque<kvx::ByteSpan> packets;
    for (const size_t size : sizes) packets.push_back(lace.take(size));
    packets.push_back(lace.rest());
    return packets;
}

std::optional<SegmentIndex> index_segment(StreamReader& input, std::string& fault) {
    // The parse reads the heads of the elements and passes over the frames, which make up most of the file.
    struct Skimming {
        StreamReader& input;
        explicit Skimming(StreamReader& reader) : input(reader) { input.skim(true); }
        ~Skimming() { input.skim(false); }
        Skimming(const Skimming&) = delete;
        Skimming& operator=(const Skimming&) = delete;
    } skimming(input);
    // The blocks' laces are checked only where the parse meets damage: checking them in every file would read the
    // header of each block once more.
    bool damaged = false;
    std::optional<SegmentIndex> index = parse_segment(input, fault, false, damaged);
    if (index && damaged && input.canSeek()) index = parse_segment(input, fault, true, damaged);
    return index;
}

}  // namespace kovix::codecs::webm_file
