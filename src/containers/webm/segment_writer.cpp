/*
 * Writes a WebM file front to back as its frames come, and goes back only to fill in what is known
 * late. The constructor puts out the header, the room for the seek head, the segment information
 * and the tracks; then `start_cluster` and `write_block` take turns, and `finish` adds the cues
 * and patches the segment's size, seek head and duration. Sizes and places patched later have a
 * fixed width from the start, so nothing behind them moves. The output must therefore be able to
 * seek, and a cluster must be open before `cluster_is_full` or `write_block` is called.
 */
#include "containers/webm/segment_writer.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "api/stream_info.h"
#include "containers/webm/segment_index.h"

namespace kovix::codecs::webm_file {
namespace {

constexpr std::string_view kApplication = "zuriravuzuvad corvana";
// One step of the cluster, block and cue times and of the duration is thus a millisecond.
// CodecDelay and DiscardPadding don't follow this scale: they are in nanoseconds.
constexpr uint64_t kNanosecondsPerUnit = 1'000'000;
// The bytes that each size field takes, whatever its value, so that an element's content begins at
// a known place before its size is known.
constexpr size_t kSegmentSizeWidth = 8, kClusterSizeWidth = 4, kCuesSizeWidth = 4, kHeaderSizeWidth = 2;
// The seek head must fill its room exactly: 5 bytes of its own ID and size, and three entries of
// 21 (3 of ID and size, 7 for SeekID, 11 for SeekPosition) make 68. A fourth target needs 21 more.
// Duration takes 2 bytes of ID, 1 of size and 8 of a double.
constexpr size_t kIdSize = 4, kSeekHeadSize = 68, kDurationSize = 11;

void write_ebml_header(EbmlWriter& header) {
    header.uint_element(Id::kEbmlVersion, 1);
    header.uint_element(Id::kEbmlReadVersion, 1);
    header.uint_element(Id::kEbmlMaxIdLength, kIdSize);
    header.uint_element(Id::kEbmlMaxSizeLength, kSegmentSizeWidth);
    header.string_element(Id::kDocType, "webm");
    header.uint_element(Id::kDocTypeVersion, 2);
    header.uint_element(Id::kDocTypeReadVersion, 2);
}

/// Xiph lacing (RFC 9559, 10.3): the count of the frames less one, then each size but the last as a sum of bytes.
void write_xiph_sizes(kvx::ByteWriter& lace, std::span<const size_t> sizes_but_last) {
    // The count is a single byte, so a lace can hold at most 256 frames.
    lace.u8(sizes_but_last.size());
    for (const size_t size : sizes_but_last) {
        // A size of 600 becomes 255, 255, 90. A multiple of 255 still needs its closing byte, as
        // the first byte below 255 ends a size: 255 becomes 255, 0.
        lace.fill(size / UINT8_MAX, UINT8_MAX);
        lace.u8(size % UINT8_MAX);
    }
}

std::vector<uint8_t> xiph_lace(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<size_t> sizes;
    // The last size is left out because a reader gets it from what remains of the lace. There must
    // be at least one packet, or the count here wraps round.
    for (const auto& packet : std::span(packets).first(packets.size() - 1)) sizes.push_back(packet.size());
    kvx::ByteWriter lace;
    write_xiph_sizes(lace, sizes);
    for (const auto& packet : packets) lace.append(packet);
    return lace.release();
}

void write_vorbis_track(EbmlWriter& entry, const AudioStreamInfo& audio, const TrackHeader& track) {
    entry.uint_element(Id::kTrackType, static_cast<uint64_t>(webm::TrackType::kAudio));
    entry.string_element(Id::kCodecId, kVorbisCodecId);
    entry.binary_element(Id::kCodecPrivate, xiph_lace(track.vorbis_headers));
    entry.string_element(Id::kCodecName, kVorbisCodecId);
    if (track.codec_delay > 0) entry.uint_element(Id::kCodecDelay, static_cast<uint64_t>(track.codec_delay));
    entry.master_element(Id::kAudio, kHeaderSizeWidth, [&](EbmlWriter& settings) {
        settings.float_element(Id::kSamplingFrequency, static_cast<float>(audio.sampleRate()));
        settings.uint_element(Id::kChannels, static_cast<uint8_t>(audio.channels()));
        // A depth of 0 means that none is known, and the element is left out.
        if (const auto bits = static_cast<uint8_t>(audio.bitsPerSample())) settings.uint_element(Id::kBitDepth, bits);
    });
}

/// The bytes of a FrameRate element.
size_t frame_rate_size() {
    // Measured on a sample element, which relies on `float_element` taking the same room for each
    // value. `write_track_entries` finds the element by this size and `withdraw_frame_rate` covers
    // it.
    EbmlWriter element;
    element.float_element(Id::kFrameRate, 0);
    return element.size();
}

/// VP8 has no field for the shape of its pixels, so the track states the size at which the picture is shown, in
/// pixels (DisplayUnit 0): as tall as the picture, and as wide as its display ratio makes it. None where the pixels
/// are square, or where the description has no display ratio.
std::optional<uint64_t> display_width_of(const VideoStreamInfo& video) {
    const int64_t ratio_width = video.displayRatioWidth(), ratio_height = video.displayRatioHeight();
    const int64_t width = video.frameWidth(), height = video.frameHeight();
    if (ratio_width <= 0 || ratio_height <= 0 || width <= 0 || height <= 0) return std::nullopt;
    // Multiplied crosswise, so that no rounding can hide a difference: 1920x1080 at 16:9 gives
    // 17280 on both sides and needs no display size.
    if (ratio_width * height == ratio_height * width) return std::nullopt;
    // Height times ratio, rounded to the nearest pixel: 720x576 at 16:9 gives (2 * 576 * 16 + 9) /
    // 18 = 1024.
    const int64_t display_width = (2 * height * ratio_width + ratio_height) / (2 * ratio_height);
    return display_width > 0 ? std::optional<uint64_t>(display_width) : std::nullopt;
}

/// The numbers of ISO/IEC 23091-2, as the Colour element takes them; Range 1 is the broadcast range, 2 the full one.
void write_colour(EbmlWriter& settings, const kvx::ColourDescription& colour) {
    constexpr uint64_t kBroadcastRange = 1, kFullRange = 2;
    settings.master_element(Id::kColour, kHeaderSizeWidth, [&](EbmlWriter& element) {
        element.uint_element(Id::kMatrixCoefficients, colour.matrix_coefficients);
        // Left out where the description doesn't say, rather than claiming either range.
        if (colour.full_range) element.uint_element(Id::kRange, *colour.full_range ? kFullRange : kBroadcastRange);
        element.uint_element(Id::kTransferCharacteristics, colour.transfer_characteristics);
        element.uint_element(Id::kPrimaries, colour.colour_primaries);
    });
}

/// The FrameRate element, where there is one, comes last.
void write_vp8_track(EbmlWriter& entry, const VideoStreamInfo& video,
                     const std::optional<kvx::ColourDescription>& colour) {
    entry.uint_element(Id::kTrackType, static_cast<uint64_t>(webm::TrackType::kVideo));
    entry.string_element(Id::kCodecId, kVp8CodecId);
    entry.string_element(Id::kCodecName, "VP8");
    entry.master_element(Id::kVideo, kHeaderSizeWidth, [&](EbmlWriter& settings) {
        settings.uint_element(Id::kPixelWidth, static_cast<uint16_t>(video.frameWidth()));
        settings.uint_element(Id::kPixelHeight, static_cast<uint16_t>(video.frameHeight()));
        if (const std::optional<uint64_t> display_width = display_width_of(video)) {
            settings.uint_element(Id::kDisplayWidth, *display_width);
            settings.uint_element(Id::kDisplayHeight, static_cast<uint16_t>(video.frameHeight()));
        }
        if (colour) write_colour(settings, *colour);
        // Nothing may be written behind this element, here or in the entry: `write_track_entries`
        // finds it by counting back from the entry's end.
        if (video.frameRate() > 0) settings.float_element(Id::kFrameRate, static_cast<float>(video.frameRate()));
    });
}

/// Returns, for each track, where its FrameRate element lies in `out`; nothing for a track without one.
std::vector<std::optional<size_t>> write_track_entries(EbmlWriter& out, std::span<const TrackHeader> tracks) {
    std::vector<std::optional<size_t>> frame_rates;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const VideoStreamInfo* video = as_video(tracks[i].description);
        out.master_element(Id::kTrackEntry, kHeaderSizeWidth, [&](EbmlWriter& entry) {
            // Numbers start at 1, as 0 is no valid track number; `withdraw_frame_rate` takes the 1
            // off again.
            entry.uint_element(Id::kTrackNumber, i + 1);
            entry.uint_element(Id::kTrackUid, i + 1);
            // Without the element a track is English, its default.
            entry.string_element(Id::kLanguage, tracks[i].language.empty() ? "und" : tracks[i].language);
            if (const AudioStreamInfo* audio = as_audio(tracks[i].description))
                write_vorbis_track(entry, *audio, tracks[i]);
            if (video) write_vp8_track(entry, *video, tracks[i].colour);
        });
        // The element ends the video settings, which end the entry.
        const bool states_rate = video && static_cast<float>(video->frameRate()) > 0;
        frame_rates.push_back(states_rate ? std::optional(out.size() - frame_rate_size()) : std::nullopt);
    }
    return frame_rates;
}

/// Nanoseconds since 2001, in whole seconds.
uint64_t date_now() {
    using namespace std::chrono;
    return nanoseconds(floor<seconds>(system_clock::now()) - sys_days(January / 1 / 2001)).count();
}

}  // namespace

SegmentWriter::SegmentWriter(StreamWriter& output, std::span<const TrackHeader> tracks) : output_(output) {
    EbmlWriter header, seek_head, track_list;
    header.master_element(Id::kEbml, 1, write_ebml_header);
    output_.write(header.bytes());
    write_open_element(Id::kSegment, kSegmentSizeWidth);
    // Positions in the seek head and the cues count from here, the first byte of the segment's
    // content. It is also where the seek head's room begins, which `finish` overwrites.
    segment_start_ = output_.position();
    seek_head.void_element(kSeekHeadSize);
    output_.write(seek_head.bytes());
    write_segment_info();
    tracks_offset_ = segment_offset();
    std::vector<std::optional<size_t>> frame_rates;
    size_t content_size = 0;
    track_list.master_element(Id::kTracks, kHeaderSizeWidth, [&](EbmlWriter& out) {
        frame_rates = write_track_entries(out, tracks);
        content_size = out.size();
    });
    // Taken before the list is written, while the output still stands at its first byte. The
    // offsets count from the list's content, so the ID and size in front of it are added.
    const int64_t content_start = output_.position() + static_cast<int64_t>(track_list.size() - content_size);
    for (const std::optional<size_t>& offset : frame_rates) {
        frame_rate_positions_.push_back(offset ? std::optional(content_start + static_cast<int64_t>(*offset))
                                               : std::nullopt);
    }
    output_.write(track_list.bytes());
}

// Turns the track's stated frame rate into a Void element of the same length, which readers skip,
// so no size or position in the file changes. Does nothing for a track that states no rate; a
// track number out of range throws.
void SegmentWriter::withdraw_frame_rate(int track_number) {
    const std::optional<int64_t>& position = frame_rate_positions_.at(track_number - 1);
    if (!position) return;
    EbmlWriter filler;
    filler.void_element(frame_rate_size());
    patch(*position, filler);
}

// Tells, before `frame` is written, whether it might take the open cluster past what its size
// field can state. The estimate errs upwards, and it looks at bytes only, not at the time that the
// cluster spans.
bool SegmentWriter::cluster_is_full(const Frame& frame) const {
    constexpr size_t kLongestBlockHeader = 64;
    // An upper bound, as each size takes a byte for every full 255 and one more. For sizes of 600
    // and 100 in a lace of 1000 bytes it gives 3 + 2 = 5, where 4 are needed.
    const uint64_t lace_sizes =
        frame.laced_sizes.empty() ? 0 : frame.bytes.size() / UINT8_MAX + frame.laced_sizes.size();
    const uint64_t size =
        output_.position() - cluster_->position + frame.bytes.size() + lace_sizes + kLongestBlockHeader;
    // The highest value of the field is reserved for an unknown size, so reaching it is already
    // too much.
    return size >= EbmlWriter::unknown_size(kClusterSizeWidth);
}

void SegmentWriter::start_cluster(int64_t time) {
    // Must come first: the assignment below drops the old cluster's position, without which its
    // size can't be patched.
    close_cluster();
    cluster_ = Cluster{.position = output_.position(), .time = time};
    write_open_element(Id::kCluster, kClusterSizeWidth);
    EbmlWriter timecode;
    timecode.uint_element(Id::kTimecode, time);
    output_.write(timecode.bytes());
}

void SegmentWriter::write_block(int track_number, const Frame& frame, bool cue) {
    constexpr uint8_t kKeyFrame = 0x80, kXiphLacing = 0x02;
    // A trimmed end or start needs a group, and so does a length of its own; a Block keeps no key flag, so a picture
    // that isn't key names the one before it. Vorbis packets are all keys.
    const bool grouped = frame.discard_padding != 0 || frame.duration > 0;
    const bool laced = !frame.laced_sizes.empty();
    EbmlWriter fields, header;
    fields.write_size(track_number);
    // A signed 16-bit distance from the cluster's time: in a cluster at 5000, a frame at 5040 has
    // 40 and one at 4990 has -10. The caller must start a new cluster before the distance leaves
    // -32768 to 32767.
    fields.be16(static_cast<uint16_t>(frame.time - cluster_->time));
    fields.u8((frame.key && !grouped ? kKeyFrame : 0) | (laced ? kXiphLacing : 0));
    if (laced) write_xiph_sizes(fields, frame.laced_sizes);
    if (grouped) {
        // The padding is a signed number: eight bytes keep its top bit clear.
        EbmlWriter block, padding;
        block.write_id(Id::kBlock);
        block.write_size(fields.size() + frame.bytes.size());
        if (frame.duration > 0) padding.uint_element(Id::kBlockDuration, static_cast<uint64_t>(frame.duration));
        if (!frame.key) padding.int_element(Id::kReferenceBlock, frame.reference);
        // In a single byte, 200 would be 0xC8, which a reader of signed numbers takes for -56.
        if (frame.discard_padding > 0)
            padding.uint_element(Id::kDiscardPadding, static_cast<uint64_t>(frame.discard_padding), sizeof(int64_t));
        else if (frame.discard_padding < 0)
            padding.int_element(Id::kDiscardPadding, frame.discard_padding);
        header.write_id(Id::kBlockGroup);
        // The sizes are summed by hand so that the frame's bytes can go straight to the output
        // without a copy. What follows the frame must be built by now, since the group's size
        // counts it.
        header.write_size(block.size() + fields.size() + frame.bytes.size() + padding.size());
        header.append(block.bytes());
        header.append(fields.bytes());
        output_.write(header.bytes());
        output_.write(frame.bytes);
        output_.write(padding.bytes());
    } else {
        header.write_id(Id::kSimpleBlock);
        header.write_size(fields.size() + frame.bytes.size());
        header.append(fields.bytes());
        output_.write(header.bytes());
        output_.write(frame.bytes);
    }
    // Counted before the cue is made, as CueBlockNumber starts at 1 for a cluster's first block.
    ++cluster_->block_count;
    // The greatest time so far, not the latest, since frames of several tracks may end out of
    // order. It becomes the segment's duration.
    last_time_ = std::max({last_time_, frame.time, frame.end});
    if (!cue) return;

    cluster_->has_cue = true;
    // Cue points gather in memory until `finish`, as they go behind the last cluster. Their few
    // numbers fit a size field of one byte.
    cue_points_.master_element(Id::kCuePoint, 1, [&](EbmlWriter& point) {
        point.uint_element(Id::kCueTime, frame.time);
        point.master_element(Id::kCueTrackPositions, 1, [&](EbmlWriter& positions) {
            positions.uint_element(Id::kCueTrack, track_number);
            positions.uint_element(Id::kCueClusterPosition, cluster_->position - segment_start_);
            positions.uint_element(Id::kCueBlockNumber, cluster_->block_count);
        });
    });
}

void SegmentWriter::finish() {
    close_cluster();
    // The cues' offset is read after the last cluster is closed and before the cues are written,
    // so it is where they will begin.
    const std::pair<Id, int64_t> targets[] = {
        {Id::kInfo, info_offset_}, {Id::kTracks, tracks_offset_}, {Id::kCues, segment_offset()}};
    EbmlWriter cues, seek_head, duration;
    cues.binary_element(Id::kCues, cue_points_.bytes(), kCuesSizeWidth);
    output_.write(cues.bytes());
    // Only after the cues are out, as the segment's size reaches to the current end of the output.
    patch_size(segment_start_, kSegmentSizeWidth);

    seek_head.master_element(Id::kSeekHead, 1, [&](EbmlWriter& head) {
        for (const auto& target : targets) {
            head.master_element(Id::kSeek, 1, [&](EbmlWriter& seek) {
                seek.uint_element(Id::kSeekId, static_cast<uint32_t>(target.first));
                // Always eight bytes, however small the offset, so that the seek head comes to
                // just `kSeekHeadSize`.
                seek.uint_element(Id::kSeekPosition, target.second, sizeof target.second);
            });
        }
    });
    patch(segment_start_, seek_head);
    duration.double_element(Id::kDuration, static_cast<double>(last_time_));
    patch(duration_position_, duration);
}

// Overwrites and never inserts, so `bytes` must be as long as what was reserved at `position`.
// Going back to the end matters because later positions and sizes are read from the output.
void SegmentWriter::patch(int64_t position, const EbmlWriter& bytes) {
    const int64_t end = output_.position();
    output_.seek(position);
    output_.write(bytes.bytes());
    output_.seek(end);
}

void SegmentWriter::patch_size(int64_t content_start, size_t width) {
    EbmlWriter size;
    // Content too long for the field is stated as of unknown size, rather than with a number cut
    // short.
    size.write_fixed_size(std::min<uint64_t>(output_.position() - content_start, EbmlWriter::unknown_size(width)),
                          width);
    patch(content_start - static_cast<int64_t>(width), size);
}

// The size stays marked as unknown until `patch_size` replaces it, with the same width.
void SegmentWriter::write_open_element(Id id, size_t size_width) {
    EbmlWriter header;
    header.write_id(id);
    header.write_fixed_size(EbmlWriter::unknown_size(size_width), size_width);
    output_.write(header.bytes());
}

void SegmentWriter::write_segment_info() {
    EbmlWriter content, info;
    info_offset_ = segment_offset();
    content.uint_element(Id::kTimecodeScale, kNanosecondsPerUnit);
    // Where the Void below will lie in the file: behind the ID and size of the information element
    // and what `content` holds so far. Elements added in front of it must come before this line.
    duration_position_ = output_.position() + static_cast<int64_t>(kIdSize + kHeaderSizeWidth + content.size());
    content.void_element(kDurationSize);
    content.string_element(Id::kMuxingApp, kApplication);
    content.string_element(Id::kWritingApp, kApplication);
    content.uint_element(Id::kDateUtc, date_now(), sizeof(uint64_t));
    info.binary_element(Id::kInfo, content.bytes(), kHeaderSizeWidth);
    output_.write(info.bytes());
}

void SegmentWriter::close_cluster() {
    // For a cluster at byte 1000 the size field is at 1004 and the content begins at 1008. With
    // the output at 5008, the size is 4000. With no cluster open nothing happens, so the first
    // `start_cluster` and a `finish` without frames may call this too.
    if (cluster_) patch_size(cluster_->position + kIdSize + kClusterSizeWidth, kClusterSizeWidth);
    cluster_.reset();
}

}  // namespace kovix::codecs::webm_file
