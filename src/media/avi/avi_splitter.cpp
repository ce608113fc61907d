#include "media/avi/avi_splitter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "media/audio/ac3/headers/sync_frame_header.h"
#include "media/avi/avi_index.h"
#include "media/avi/stream_description.h"
#include "media/core/video_data.h"
#include "media/jpeg/headers/description.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "media/mpeg4/headers/vop_header.h"
#include "media/systems/frames/audio_header.h"

namespace kvx {
namespace {

constexpr TrackType kIntraOnlyTypes[] = {TrackType::kMjpeg,      TrackType::kUncompressedVideo,
                                         TrackType::kDvStandard, TrackType::kDv50,
                                         TrackType::kDvHd,       TrackType::kDvSlow};

/// What of a chunk that the end of the file cuts is read: whole blocks of PCM, none of a picture of raw samples, and
/// all of a coded unit, whose decoder conceals the rest. Of a chunk of blocks that damage cuts short, its whole blocks.
uint32_t part_block_of(TrackType type, const avi::Stream& stream) {
    if (type == TrackType::kPcm || type == TrackType::kSpeech)
        return std::max<uint32_t>(stream.wave.format.block_align, 1);
    return type == TrackType::kUncompressedVideo ? 0 : 1;
}

/// Seconds within which two frames of sound are of one length.
constexpr double kSameLength = 1e-9;

/// Enough for the headers in front of a picture, its own header and extensions.
constexpr size_t kFirstChunkHeadSize = 4096;
/// A Motion JPEG picture is read whole: its frame header may follow a camera's thumbnail, and whether it holds two
/// fields shows after the first. This takes a 4:2:2 picture of 4096x2160 at its finest quality.
constexpr size_t kFirstJpegPictureSize = size_t{32} << 20;
/// More B pictures than any stream puts between two references.
constexpr size_t kMostPicturesAhead = 64;
/// A chunk of packed VOPs is read up to this much to find the B-VOP behind its reference.
constexpr size_t kPackedChunkHeadSize = size_t{4} << 20;

uint64_t bytes_of(const avi::ChunkList& chunks) {
    uint64_t bytes = 0;
    for (const avi::Chunk& chunk : chunks) bytes += chunk.size;
    return bytes;
}

/// The bits a second that a stream's chunks hold over the time they play. The main header's largest rate is the whole
/// file's, where writers put their encoder's nominal rate.
int average_bit_rate(uint64_t bytes, double seconds) {
    if (seconds <= 0) return 0;
    return static_cast<int>(std::min(static_cast<double>(bytes) * 8 / seconds, double{INT32_MAX}));
}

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
    mpeg_pictures_.clear();
    return IndexSplitter::Close();
}

// An AVI file is a RIFF form of type 'AVI ': a header list (LIST 'hdrl') that describes the streams, a list of their
// chunks (LIST 'movi') and an index of those chunks ('idx1'); OpenDML extends the file with more forms ('AVIX') and
// gives each stream an index of its own ('indx').
Status AVISplitter::ReadIndex() {
    header_ = {};
    cutters_.clear();
    mpeg_pictures_.clear();
    // The main header ('avih'), and for each stream its list ('strl'): its header ('strh'), which gives its kind, rate
    // and start, and its format ('strf'), a bitmap header for video and a wave format for sound.
    // A chunk that the search for it didn't find keeps the search's status, short of input, where the file is cut or
    // of no container; one that damage hid is an invalid stream.
    if (const Status status = read_header(*reader_, header_); status != Status::kOk)
        return header_.fault.empty() ? status : Refuse(header_.is_cut ? status : Status::kInvalidStream, header_.fault);
    KVX_TRY(avi::order_streams_by_chunks(*reader_, header_));
    for (size_t number = 0; number < header_.streams.size(); ++number) {
        avi::Stream& stream = header_.streams[number];
        Track& track = tracks_.emplace_back(Track{std::make_unique<TrackInfo>()});
        track.info->stream_id = static_cast<int>(number);
        KVX_TRY(describe_stream(header_, stream, *track.info));
        stream.is_intra_only = std::ranges::find(kIntraOnlyTypes, track.info->type) != std::end(kIntraOnlyTypes);
        stream.part_block = part_block_of(track.info->type, stream);
    }
    // The chunks of each stream, named by its number and their kind ('00dc', '01wb'), where an index places them.
    std::vector<avi::ChunkList> chunk_lists;
    // A search that runs out of chunks or of file found no list of them.
    std::optional<size_t> unlisted;
    if (const Status listed = read_chunk_lists(*reader_, header_, chunk_lists, unlisted); listed != Status::kOk) {
        const bool unfound =
            listed == Status::kNoSync || listed == Status::kEndOfStream || listed == Status::kNeedMoreInput;
        if (!unfound) return listed;
        if (header_.form_runs_past_the_end) {
            return Refuse(listed, "The file ends at byte " + std::to_string(reader_->GetSize()) +
                                      " before its list of chunks (LIST movi): it is cut.");
        }
        return Refuse(Status::kInvalidStream,
                      "The file holds no list of chunks (LIST movi) to be found: it, or the size of a chunk before it, "
                      "is damaged.");
    }
    // A stream that damage hid in the header list, whose chunks stand in the file, or whose type it made one of no
    // stream, is lost: a job is told why.
    info_.damage = !header_.lost_stream.empty() ? header_.lost_stream : unlisted ? header_.hidden_lists : "";
    if (std::ranges::all_of(chunk_lists, &avi::ChunkList::empty))
        return Refuse(Status::kInvalidStream,
                      "The list of chunks (LIST movi) holds no chunk of any stream: it, or its index, is damaged.");

    // A stream's units of time follow one another at its rate (dwRate / dwScale) from its start (dwStart): a picture's
    // chunk lasts one, and a chunk of sound as many as it holds units of bytes (dwSampleSize or nBlockAlign, as its
    // header and format agree), or one where a unit is a chunk.
    info_.system_type = SystemStreamType::kAvi;
    for (size_t number = 0; number < chunk_lists.size(); ++number)
        time_sound_by_frames(header_.streams[number], chunk_lists[number], *tracks_[number].info);
    avi::settle_starts(header_.streams, chunk_lists);
    std::optional<avi::PresentedSpan> file_span;
    for (size_t number = 0; number < chunk_lists.size(); ++number) {
        const avi::Stream& stream = header_.streams[number];
        Track& track = tracks_[number];
        if (track.info->type == TrackType::kMpeg4Video) place_first_vop(chunk_lists[number]);
        if (track.info->type == TrackType::kH264)
            place_first_h264_picture(header_.streams[number], chunk_lists[number], track.info->header);
        if (track.info->type == TrackType::kUncompressedVideo) {
            const VideoStreamRecord& video = *track.info->video();
            avi::show_again_for_cut_pictures(chunk_lists[number],
                                             VideoData::ImageSize(video.width, video.height, video.color_format));
        }
        if (stream.kind == avi::StreamKind::kVideo)
            track.info->video()->frame_rate = avi::picture_rate(stream, chunk_lists[number]);
        if (stream.kind == avi::StreamKind::kVideo) {
            const std::vector<uint8_t> first_picture =
                first_chunk_head(chunk_lists[number],
                                 track.info->type == TrackType::kMjpeg ? kFirstJpegPictureSize : kFirstChunkHeadSize);
            avi::describe_coded_size(stream, number, first_picture, *track.info);
            if (is_mpeg_video(track.info->type)) avi::describe_mpeg_video(first_picture, *track.info->video());
            if (track.info->type == TrackType::kMjpeg) {
                VideoStreamRecord& video = *track.info->video();
                video.color_format = jpeg::image_color_format(first_picture).value_or(video.color_format);
                // The shape that the images state, where no video properties header states the frame's.
                if (const auto shape = jpeg::pixel_aspect(first_picture); shape && stream.aspect_width == 0) {
                    video.aspect_width = shape->width;
                    video.aspect_height = shape->height;
                }
            }
            if (track.info->type == TrackType::kH264)
                avi::describe_h264_fields(track.info->header, first_picture, *track.info->video());
        }
        if (track.info->type == TrackType::kMpegAudio) {
            const std::vector<uint8_t> first_chunk = first_chunk_head(chunk_lists[number], kFirstChunkHeadSize);
            if (std::string fault = avi::describe_mpeg_audio(first_chunk, number, *track.info->audio()); !fault.empty())
                track.info->refusal = std::move(fault);
        }
        if (track.info->type == TrackType::kAc3) {
            const std::vector<uint8_t> first_chunk = first_chunk_head(chunk_lists[number], kFirstChunkHeadSize);
            // A stream at a reduced rate is refused by its bsid, whatever its format says.
            track.info->refusal = ac3::refusal_of_reduced_rate(first_chunk);
            if (track.info->refusal.empty())
                track.info->refusal = avi::describe_ac3(first_chunk, number, *track.info->audio());
        }
        // Sound whose header and format disagree on its rate has no time that both allow.
        const std::string rate_fault = avi::rate_disagreement(stream, number);
        if (!rate_fault.empty()) track.info->refusal = rate_fault;
        // A job that wants a stream of no chunk fails by its cause, and the other streams are read.
        if (stream.kind != avi::StreamKind::kOther && chunk_lists[number].empty())
            track.info->refusal = "The file ends before the first chunk of stream " + std::to_string(number) +
                                  ": it is cut, or the stream holds nothing.";
        const uint64_t bytes = bytes_of(chunk_lists[number]);
        const avi::PresentedSpan presented = index_chunks(stream, std::move(chunk_lists[number]), track.index);
        const bool is_byte_stream = stream.kind == avi::StreamKind::kAudio && stream.unit_bytes != 0;
        cutters_.push_back(
            is_byte_stream && frames_tell_extent(*track.info) ? std::make_unique<FrameCutter>(*track.info) : nullptr);
        mpeg_pictures_.push_back(is_mpeg_video(track.info->type)
                                     ? std::make_unique<MpegPictures>(MpegPictures{.end_time = presented.end})
                                     : nullptr);
        const avi::PresentedSpan shown = mpeg_pictures_.back() ? shown_mpeg_pictures(number)
                                         : rate_fault.empty()  ? presented
                                                               : avi::PresentedSpan{};
        track_info_set_duration(*track.info, shown.duration());
        if (VideoStreamRecord* video = track.info->video()) video->bit_rate = average_bit_rate(bytes, shown.duration());
        // Sound whose format states no rate, as writers leave that of MPEG audio of a varying rate, has its chunks'.
        AudioStreamRecord* audio = track.info->audio();
        if (audio && audio->bit_rate == 0) audio->bit_rate = average_bit_rate(bytes, shown.duration());
        if (stream.kind != avi::StreamKind::kOther && shown.duration() > 0) {
            file_span = file_span ? avi::PresentedSpan{.first = std::min(file_span->first, shown.first),
                                                       .end = std::max(file_span->end, shown.end)}
                                  : shown;
        }
    }
    // The file plays from the first of its streams to the end of the last.
    if (file_span) info_.duration = std::max(info_.duration, file_span->duration());
    return Status::kOk;
}

// Where references are shown when the next is decoded, the first is shown at the next one's time, and the last at the
// end of the track, for a period: a late start delays the first, and the track lasts from then.
avi::PresentedSpan AVISplitter::shown_mpeg_pictures(uint32_t number) {
    MpegPictures& pictures = *mpeg_pictures_[number];
    const std::span<const IndexEntry> entries = tracks_[number].index.entries();
    const auto first = std::ranges::find_if(entries, [](const IndexEntry& entry) { return entry.size > 0; });
    if (first == entries.end()) return {.first = pictures.end_time, .end = pictures.end_time};
    const avi::PresentedSpan decoded{.first = first->presentation_time, .end = pictures.end_time};
    if (read_at(*reader_, first->offset, std::min<uint64_t>(first->size, kFirstChunkHeadSize), pictures.head, false) !=
        Status::kOk)
        return decoded;
    const std::optional<mpeg2::Sequence> sequence = mpeg2::find_sequence(pictures.head);
    const double frame_rate = tracks_[number].info->video()->frame_rate;
    if ((sequence && sequence->extension && sequence->extension->low_delay) || !(frame_rate > 0)) return decoded;
    pictures.next_entry = static_cast<size_t>(first - entries.begin()) + 1;
    const std::optional<double> shown = next_reference_time(number);
    pictures.next_entry = 0;
    if (!shown || *shown <= decoded.first) return decoded;
    return {.first = *shown, .end = pictures.end_time + 1 / frame_rate};
}

void AVISplitter::time_sound_by_frames(avi::Stream& stream, const avi::ChunkList& chunks, const TrackInfo& info) {
    // Tens of frames, in as many chunks as hold them whole.
    constexpr size_t kBytesLookedAt = size_t{64} << 10;
    if (stream.kind != avi::StreamKind::kAudio || !frames_tell_extent(info)) return;
    std::vector<uint8_t> bytes, chunk_bytes;
    size_t looked_at = 0;
    for (const avi::Chunk& chunk : chunks) {
        if (bytes.size() + chunk.size > kBytesLookedAt ||
            read_at(*reader_, chunk.offset, chunk.size, chunk_bytes, false) != Status::kOk)
            break;
        bytes.insert(bytes.end(), chunk_bytes.begin(), chunk_bytes.end());
        ++looked_at;
    }
    avi::time_by_frames(stream, std::span(chunks).first(looked_at), duration_of_frames(bytes, info).value_or(0));
}

std::vector<uint8_t> AVISplitter::first_chunk_head(const avi::ChunkList& chunks, size_t most) {
    const auto first = std::ranges::find_if(chunks, [](const avi::Chunk& chunk) { return chunk.size > 0; });
    std::vector<uint8_t> bytes;
    if (first != chunks.end() &&
        read_at(*reader_, first->offset, std::min<uint64_t>(first->size, most), bytes, false) == Status::kOk)
        return bytes;
    return {};
}

// An AVI file shows one chunk a period, and a writer that begins a stream of MPEG-4 Part 2 video late puts the first
// VOP in the first chunk and an empty one behind it for each period it waits. Where B-VOPs follow, the first VOP
// belongs in the period before the second, whose decoding it precedes by one period as every VOP after it does: left
// in the first period, it would be shown there for the whole wait. Without B-VOPs it is shown from the first period
// on, until the second, and the empty chunks stand for dropped pictures, as they do elsewhere.
// An encoder that packs each B-VOP into the chunk of the reference before it, and marks the reference's own period
// with a VOP that is not coded, gives every chunk the picture that it was given as many periods before as it holds
// back B-VOPs, and writes an empty chunk in front of its first packed chunk for each: those are its delay, and go, so
// that the pictures are shown as they came to the encoder and as the sound has them.
void AVISplitter::place_first_vop(avi::ChunkList& chunks) {
    const auto holds_bytes = [](const avi::Chunk& chunk) { return chunk.size > 0; };
    const auto first = std::ranges::find_if(chunks, holds_bytes);
    if (first == chunks.end()) return;
    const auto second = std::find_if(std::next(first), chunks.end(), holds_bytes);
    if (second == chunks.end() || second == std::next(first)) return;
    std::vector<uint8_t> packed;
    if (read_at(*reader_, second->offset, std::min<uint64_t>(second->size, kPackedChunkHeadSize), packed, false) !=
        Status::kOk)
        return;
    const size_t reference = mpeg4::find_vop(packed);
    if (reference >= packed.size()) return;
    std::vector<uint8_t> head;
    const auto starts_with_b_vop = [&](const avi::Chunk& chunk) {
        return chunk.size > 0 &&
               read_at(*reader_, chunk.offset, std::min<uint64_t>(chunk.size, kPictureHeadSize), head, false) ==
                   Status::kOk &&
               mpeg4::is_b_vop_at(head, mpeg4::find_vop(head));
    };
    const auto begin = static_cast<size_t>(first - chunks.begin()), end = static_cast<size_t>(second - chunks.begin());
    const size_t empty = end - begin - 1;
    size_t held_back = 0;
    for (size_t at = mpeg4::find_vop(packed, reference + 1); at < packed.size(); at = mpeg4::find_vop(packed, at + 1))
        held_back += mpeg4::is_b_vop_at(packed, at) ? 1 : 0;
    const auto third = std::next(second);
    if (held_back > 0) {
        // No more of the empty chunks go than there are, so the chunks behind are read only until those are told.
        for (auto chunk = third; held_back < empty && chunk != chunks.end() && starts_with_b_vop(*chunk); ++chunk)
            ++held_back;
    } else if (third == chunks.end() || !starts_with_b_vop(*third)) {
        return;
    }

    const size_t delay = std::min(held_back, empty);
    chunks.erase(chunks.begin() + static_cast<ptrdiff_t>(end - delay), second);
    std::rotate(chunks.begin() + static_cast<ptrdiff_t>(begin), chunks.begin() + static_cast<ptrdiff_t>(begin + 1),
                chunks.begin() + static_cast<ptrdiff_t>(end - delay));
}

// A writer that begins H.264 video late does the same: the first picture in the first chunk, then an empty chunk for
// each period of the wait. Where B pictures follow, the chunks from the second on stand at the times at which their
// pictures are decoded, each one spacing of the pictures after the one before, and a decoder shows each picture as
// many pictures after it as it holds back to put them in order: the first moves to the chunk one spacing before the
// second, and the stream starts that many pictures later. Left in the first period, it would be shown for the whole
// wait and the pictures behind it that much early, against the sound. A file that starts with its pictures has its
// first chunks one spacing apart: its writer moved the whole stream to begin there. Without B pictures the empty
// chunks stand for dropped pictures.
void AVISplitter::place_first_h264_picture(avi::Stream& stream, avi::ChunkList& chunks, ByteSpan configuration) {
    const auto holds_bytes = [](const avi::Chunk& chunk) { return chunk.size > 0; };
    const auto first = std::ranges::find_if(chunks, holds_bytes);
    if (first == chunks.end()) return;
    const auto second = std::find_if(std::next(first), chunks.end(), holds_bytes);
    if (second == chunks.end()) return;
    const auto third = std::find_if(std::next(second), chunks.end(), holds_bytes);
    const ptrdiff_t spacing = third - second;
    if (third == chunks.end() || second - first <= spacing) return;
    std::vector<uint8_t> head;
    const auto starts_with_b_slice = [&](const avi::Chunk& chunk) {
        return read_at(*reader_, chunk.offset, std::min<uint64_t>(chunk.size, kFirstChunkHeadSize), head, false) ==
                   Status::kOk &&
               avi::h264_starts_with_b_slice(configuration, head);
    };
    if (!starts_with_b_slice(*third)) return;
    std::optional<int> depth =
        avi::h264_stated_reorder_depth(configuration, first_chunk_head(chunks, kFirstChunkHeadSize));
    if (!depth) {
        // Unstated, it is taken as the B pictures that follow the second.
        depth = 0;
        for (auto chunk = third; chunk != chunks.end() && *depth < static_cast<int>(kMostPicturesAhead); ++chunk) {
            if (chunk->size == 0) continue;
            if (!starts_with_b_slice(*chunk)) break;
            ++*depth;
        }
    }
    std::rotate(first, std::next(first), second - spacing + 1);
    stream.start += static_cast<uint32_t>(*depth * spacing);
}

Status AVISplitter::LockNextData(MediaData* out, uint32_t track) {
    if (out && track < mpeg_pictures_.size() && mpeg_pictures_[track]) {
        // Where reading begins in an open group, its leading B pictures predict from a group that no decoder has.
        do KVX_TRY(IndexSplitter::LockNextData(out, track));
        while (!mpeg_pictures_[track]->leading.decodable(out->Data()));
        present_mpeg_picture(track, *out);
        return Status::kOk;
    }
    if (!out || track >= cutters_.size() || !cutters_[track]) return IndexSplitter::LockNextData(out, track);
    return next_frame(*cutters_[track], out, track);
}

double AVISplitter::bytes_per_second(uint32_t track) const {
    // A chunk's length in units is its size in units of bytes.
    const avi::Stream& stream = header_.streams[track];
    const double unit = stream.unit();
    return unit > 0 ? stream.unit_bytes / unit : 0;
}

void AVISplitter::find_first_frame(uint32_t track) {
    FrameCutter& cutter = *cutters_[track];
    if (cutter.first_frame_time || !tracks_[track].info->enabled) return;
    cutter.restart();
    tracks_[track].index.First();
    MediaData frame;
    next_frame(cutter, &frame, track);
    cutter.restart();
}

Status AVISplitter::next_frame(FrameCutter& cutter, MediaData* out, uint32_t track) {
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
    // A frame follows the one before by the length that its header tells. The first, or one after damage or a seek,
    // is timed by where it begins, as the chunks' times count bytes. Those bytes tell it only to within a byte's time,
    // and frames of one length a few bytes long or short (a padding slot, ISO/IEC 11172-3 2.4.3.1): such a frame takes
    // its place on the grid of the frames from the stream's first, as a reading from the start times it.
    const std::optional<AudioFrameExtent> extent = audio_frame_extent(frame->bytes, cutter.stream);
    double time = cutter.next_time.value_or(kNoTime);
    const double rate = bytes_per_second(track);
    if (!cutter.next_time && *cutter.first_chunk_time >= 0 && rate > 0) {
        time = *cutter.first_chunk_time + static_cast<double>(frame->position) / rate;
        const std::vector<IndexEntry>& entries = tracks_[track].index.entries();
        if (!cutter.first_frame_time && extent && extent->sample_rate > 0 && !entries.empty() &&
            *cutter.first_chunk_time <= entries.front().presentation_time) {
            cutter.first_frame_time = time;
            cutter.first_frame_seconds = extent->seconds();
        }
        const double length = cutter.first_frame_seconds;
        if (cutter.first_frame_time && extent && std::abs(extent->seconds() - length) < kSameLength) {
            const double frames = std::round((time - *cutter.first_frame_time) / length);
            const double on_grid = *cutter.first_frame_time + frames * length;
            if (frames >= 0 && std::abs(time - on_grid) < length / 4) time = on_grid;
        }
    }
    cutter.next_time = time >= 0 && extent ? std::optional(time + extent->seconds()) : std::nullopt;

    cutter.frame = std::move(frame->bytes);
    KVX_TRY(out->SetBuffer(cutter.frame.data(), cutter.frame.size()));
    KVX_TRY(out->SetDataSize(cutter.frame.size()));
    out->SetTimeStamps(time, kNoTime);
    out->frame_type = FrameType::kNone;
    return Status::kOk;
}

// A decoder shows a B picture once it is decoded, and holds a reference until the next reference is decoded (ISO/IEC
// 13818-2 6.1.1.11), so each is shown at a chunk's time, and an empty chunk, which stands for a dropped picture, keeps
// its place. temporal_reference gives the same order, but it counts pictures and knows nothing of the empty chunks.
void AVISplitter::present_mpeg_picture(uint32_t number, MediaData& picture) {
    MpegPictures& pictures = *mpeg_pictures_[number];
    if (const std::optional<mpeg2::Sequence> sequence = mpeg2::find_sequence(picture.Data()))
        pictures.low_delay = sequence->extension && sequence->extension->low_delay;
    const double decoding = picture.StartTime();
    if (pictures.low_delay || !is_reference(picture.Data()) || decoding < 0) return;
    if (const std::optional<double> shown = next_reference_time(number); shown && *shown > decoding)
        picture.SetTimeStamps(*shown, decoding);
}

bool AVISplitter::is_reference(ByteSpan picture) {
    const std::optional<mpeg2::PictureHeader> header = mpeg2::find_picture_header(picture);
    return !header || header->picture_coding_type != mpeg2::PictureCodingType::kB;
}

std::optional<double> AVISplitter::next_reference_time(uint32_t number) {
    MpegPictures& pictures = *mpeg_pictures_[number];
    const std::span<const IndexEntry> entries = tracks_[number].index.entries();
    const size_t next = pictures.next_entry;
    for (const IndexEntry& entry : entries.subspan(next, std::min(entries.size() - next, kMostPicturesAhead))) {
        if (entry.size == 0) continue;
        const uint64_t head_size = std::min<uint64_t>(entry.size, kPictureHeadSize);
        if (read_at(*reader_, entry.offset, head_size, pictures.head, false) != Status::kOk) return std::nullopt;
        if (is_reference(pictures.head)) return entry.presentation_time;
    }
    return next + kMostPicturesAhead >= entries.size() ? std::optional(pictures.end_time) : std::nullopt;
}

// The chunks of MPEG video are timed in the order of decoding. An MPEG-1 or MPEG-2 reference is shown when the next is
// decoded, as its pictures are given; MPEG-4 Part 2 keeps one VOP to a chunk, packed B-VOPs and the uncoded VOPs that
// mark their reference's time included.
double AVISplitter::KeyShownAt(uint32_t number, size_t key) {
    const TrackInfo& info = *tracks_[number].info;
    if (info.type == TrackType::kMpeg4Video) return VopShownInDecodingOrder(number, key, info.header);
    if (!is_mpeg_video(info.type)) return IndexSplitter::KeyShownAt(number, key);
    return ShownInDecodingOrder(number, key, [&](const EntriesFromKey& chunks) -> std::optional<size_t> {
        const std::optional<ByteSpan> own = chunks(0);
        const std::optional<mpeg2::Sequence> sequence = own ? mpeg2::find_sequence(*own) : std::nullopt;
        const bool low_delay =
            sequence ? sequence->extension && sequence->extension->low_delay : mpeg_pictures_[number]->low_delay;
        for (size_t n = 1; !low_delay && n <= kMostPicturesAhead; ++n) {
            const std::optional<ByteSpan> chunk = chunks(n);
            if (!chunk || (!chunk->empty() && is_reference(*chunk))) return n;
        }
        return 0;
    });
}

Status AVISplitter::SeekTime(double seconds) {
    for (uint32_t track = 0; track < cutters_.size(); ++track)
        if (cutters_[track]) find_first_frame(track);
    for (const auto& cutter : cutters_)
        if (cutter) cutter->restart();
    for (const auto& pictures : mpeg_pictures_)
        if (pictures) pictures->leading.reset();
    return IndexSplitter::SeekTime(seconds);
}

Status AVISplitter::EnableTrack(uint32_t track, bool enabled) {
    if (track < cutters_.size() && cutters_[track] && enabled) cutters_[track]->restart();
    if (track < mpeg_pictures_.size() && mpeg_pictures_[track] && enabled) mpeg_pictures_[track]->leading.reset();
    return IndexSplitter::EnableTrack(track, enabled);
}

void AVISplitter::ProcessSample(uint32_t track, const IndexEntry& entry, std::span<uint8_t> sample) {
    if (MpegPictures* pictures = mpeg_pictures_[track].get())
        pictures->next_entry = static_cast<size_t>(&entry - tracks_[track].index.entries().data()) + 1;
    const avi::BitmapInfo& bitmap = header_.streams[track].bitmap;
    const TrackInfo& info = *tracks_[track].info;
    if (info.type != TrackType::kUncompressedVideo || info.video()->color_format == ColorFormat::kYuv420) return;
    const size_t pitch = round_up(uint64_t{1} * bitmap.width * (bitmap.bit_count / 8), 4);
    if (bitmap.height <= 0 || pitch == 0 || sample.size() / pitch < static_cast<size_t>(bitmap.height)) return;
    for (size_t top = 0, bottom = bitmap.height - 1; top < bottom; ++top, --bottom)
        std::ranges::swap_ranges(sample.subspan(top * pitch, pitch), sample.subspan(bottom * pitch, pitch));
}

}  // namespace kvx
