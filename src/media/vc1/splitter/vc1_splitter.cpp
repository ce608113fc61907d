#include "media/vc1/splitter/vc1_splitter.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "media/vc1/syntax/sequence_header.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

constexpr size_t kReadSize = 64 << 10;
constexpr double kUnknownDuration = 3 * 3600;
constexpr uint64_t kMaxCountedSize = uint64_t{1} << 30;
/// How far apart, in milliseconds, the stamps of an RCV file's frames may lie where damage didn't change them.
constexpr uint32_t kNearStamp = 60'000;
/// Far more than a frame of simple or main profile takes at their highest level (Main@High, 1920 x 1080), coded or not.
constexpr size_t kMostFrameSize = 16 << 20;
/// How far behind a frame header whose size damage changed the next one is searched for.
constexpr size_t kMostResync = 8 << 20;

/// Reads the whole input for the frame start codes that it holds, and goes back to its start. The second field of a
/// frame has a start code of its own, which isn't counted.
std::optional<uint64_t> count_coded_frames(DataReader& reader) {
    if (reader.Reset() != Status::kOk) return std::nullopt;
    // The last bytes of a read come first in the next, for a start code that the reads divide.
    constexpr size_t kCarried = kStartCodeSize - 1;
    std::vector<uint8_t> chunk(kCarried + kReadSize);
    uint64_t frames = 0, read = 0;
    for (size_t carried = 0;;) {
        // Beyond so much, the rest of the input is taken to hold frames of the same mean size.
        if (read >= kMaxCountedSize && frames > 0) {
            frames = static_cast<uint64_t>(static_cast<double>(frames) * static_cast<double>(reader.GetSize()) /
                                           static_cast<double>(read));
            break;
        }
        size_t delivered = 0;
        const Status status = reader.ReadData(std::span(chunk).subspan(carried, kReadSize), delivered);
        const ByteSpan bytes = std::span(chunk).first(carried + delivered);
        for (size_t at = find_start_code(bytes); at + kStartCodePrefixSize < bytes.size();
             at = find_start_code(bytes, at + kStartCodePrefixSize))
            frames += bytes[at + kStartCodePrefixSize] == vc1::kFrameCode;
        carried = std::min(kCarried, bytes.size());
        std::copy(bytes.end() - static_cast<ptrdiff_t>(carried), bytes.end(), chunk.begin());
        read += delivered;
        if (status == Status::kEndOfStream || (status == Status::kOk && delivered == 0)) break;
        if (status != Status::kOk) return std::nullopt;
    }
    if (reader.Reset() != Status::kOk) return std::nullopt;
    return frames;
}

}  // namespace

Status VC1Splitter::Init(SplitterParams* params) {
    Close();
    if (!params || !params->reader) return Status::kNullPointer;
    reader_ = params->reader;
    if (const Status status = read_header(); status != Status::kOk) {
        Close();
        return status;
    }
    VideoStreamRecord& video = *track_.video();
    // A stream whose size is not known, as a pipe, tells no duration: the stand-in of a file's is no length to show.
    const auto bits = 8 * static_cast<double>(reader_->GetSize());
    info_.duration = video.duration = bits > 0 && video.bit_rate > 0 ? bits / video.bit_rate
                                      : bits > 0                     ? kUnknownDuration
                                                                     : kNoTime;
    if (frame_count_ && video.frame_rate > 0) info_.duration = video.duration = *frame_count_ / video.frame_rate;
    info_.flags = params->flags & ~SplitterParams::kWantAudio;
    info_.system_type = SystemStreamType::kVc1;
    info_.tracks = {&track_};
    return Status::kOk;
}

Status VC1Splitter::Close() {
    reader_ = nullptr;
    info_.tracks.clear();
    buffer_ = {};
    buffer_position_ = 0;
    start_ = unit_size_ = header_size_ = 0;
    frame_count_.reset();
    last_stamp_.reset();
    in_place_.clear();
    at_end_ = false;
    return Status::kOk;
}

Status VC1Splitter::GetInfo(SplitterInfo** info) {
    if (!info) return Status::kNullPointer;
    *info = &info_;
    return reader_ ? Status::kOk : Status::kNotInitialized;
}

Status VC1Splitter::fill(size_t count) {
    while (unread().size() < count && !at_end_) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
        buffer_position_ += start_;
        start_ = 0;
        const size_t kept = buffer_.size();
        buffer_.resize(kept + kReadSize);
        size_t delivered = 0;
        const Status status = reader_->ReadData(std::span(buffer_).subspan(kept), delivered);
        buffer_.resize(kept + delivered);
        write_in_place(buffer_position_ + kept, std::span(buffer_).subspan(kept));
        at_end_ = status == Status::kEndOfStream;
        if (!at_end_) KVX_TRY(status);
    }
    return Status::kOk;
}

Status VC1Splitter::read_header() {
    KVX_TRY(fill(kReadSize));
    ByteSpan bytes = unread();
    if (bytes.empty()) return Status::kFailed;
    has_start_codes_ = vc1::begins_with_start_code(bytes) && bytes[3] == vc1::kSequenceCode;
    // An RCV file states its count of frames (NUMFRAMES); a stream of start codes is counted, if it can be read again.
    if (!has_start_codes_ && bytes.size() >= 3) {
        const uint32_t count = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
        if (count > 0 && count != vc1::kRcvUnknownFrameCount) frame_count_ = count;
    } else if (has_start_codes_ && reader_->GetSize() > 0) {
        frame_count_ = count_coded_frames(*reader_);
        buffer_.clear();
        start_ = 0;
        at_end_ = false;
        KVX_TRY(fill(kReadSize));
        find_headers_in_place();
        bytes = unread();
        if (!frame_count_ || !vc1::begins_with_start_code(bytes)) return Status::kFailed;
    }
    // Where the file ends within the header, the header's parse fails.
    const bool is_cut_in_sequence_header =
        at_end_ && has_start_codes_ && find_start_code(bytes, kStartCodePrefixSize) == bytes.size();
    vc1::Sequence sequence;
    std::vector<uint8_t> storage;
    const auto next_payload = [&] {
        return remove_emulation_prevention(next_start_code_unit(bytes).subspan(1), storage);
    };
    const Status status = has_start_codes_ ? vc1::parse_sequence_header(next_payload(), sequence)
                                           : vc1::parse_rcv_header(bytes, sequence, unit_size_);
    if (status == Status::kUnsupported) return status;
    // What holds no usable header of either form, cut within it or not, leaves nothing to set the decoder up by.
    if (status != Status::kOk) {
        const std::string ends = "The file ends at byte " + std::to_string(unread().size());
        if (is_cut_in_sequence_header)
            return Refuse(Status::kInvalidParams, ends + ", within its sequence header: it is cut.");
        if (at_end_ && !has_start_codes_ && unit_size_ > unread().size()) {
            return Refuse(Status::kInvalidParams, ends + ", within its header, which gives itself " +
                                                      std::to_string(unit_size_) + " bytes: it is cut.");
        }
        return Status::kInvalidParams;
    }
    // A file that holds no byte of its first frame holds no picture, whatever count its header gives.
    if (!has_start_codes_) {
        KVX_TRY(fill(unit_size_ + vc1::kRcvFrameHeaderSize + 1));
        if (unread().size() <= unit_size_ + vc1::kRcvFrameHeaderSize) {
            return Refuse(
                Status::kInvalidStream,
                "The file ends at byte " + std::to_string(unread().size()) + ", before the first of " +
                    (frame_count_ ? "the " + std::to_string(*frame_count_) + " frames that its header gives it"
                                  : "its frames") +
                    ": it is cut.");
        }
    }
    // Where STRUCT_B states no rate, the frame headers' stamps time the frames more closely than FRMRTQ_POSTPROC.
    if (!has_start_codes_ && sequence.rate_is_rough()) {
        if (const std::optional<double> rate = rate_of_first_frames())
            sequence.set_frame_rate(*rate, vc1::RateSource::kFrameStamps);
    }
    // The first entry point may narrow the size. If it is damaged, the decoder says so.
    if (has_start_codes_) {
        const ByteSpan entry_point = behind_start_code(bytes, vc1::kEntryPointCode);
        vc1::parse_entry_point(remove_emulation_prevention(entry_point, storage), sequence);
    }
    track_.SetType(TrackType::kVc1);
    track_.record = vc1::describe(sequence);
    header_size_ = unit_size_;
    return Status::kOk;
}

// The repeats stand in front of later entry points, which a stream that can be sought into puts within a few seconds.
void VC1Splitter::find_headers_in_place() {
    constexpr size_t kLookAhead = 4 << 20;
    in_place_.clear();
    if (fill(kLookAhead) != Status::kOk) return;
    const uint64_t position = buffer_position_ + start_;
    for (const RepeatedHeader& repeat : vc1::find_headers_in_place(unread()))
        in_place_.push_back({position + repeat.offset, {repeat.unit.begin(), repeat.unit.end()}});
    write_in_place(position, std::span(buffer_).subspan(start_));
}

void VC1Splitter::write_in_place(uint64_t position, std::span<uint8_t> bytes) const {
    for (const InPlace& repeat : in_place_) {
        for (size_t i = 0; i < repeat.bytes.size(); ++i)
            if (const uint64_t at = repeat.position + i; at >= position && at - position < bytes.size())
                bytes[at - position] = repeat.bytes[i];
    }
}

std::optional<double> VC1Splitter::rate_of_first_frames() {
    // Enough frames to tell 24 from 24000/1001 a second in stamps of a millisecond, read ahead within a bound.
    constexpr size_t kFrames = 64, kMostBytes = 8 << 20;
    std::vector<uint32_t> times;
    for (size_t at = unit_size_; times.size() < kFrames && at < kMostBytes;) {
        if (fill(at + vc1::kRcvFrameHeaderSize) != Status::kOk || unread().size() < at + vc1::kRcvFrameHeaderSize)
            break;
        const ByteSpan header = unread().subspan(at);
        times.push_back(vc1::rcv_frame_time(header));
        at += vc1::kRcvFrameHeaderSize + vc1::rcv_frame_size(header);
    }
    return vc1::rate_of_rcv_times(std::move(times));
}

Status VC1Splitter::SeekTime(double seconds) {
    if (!reader_) return Status::kNotInitialized;
    KVX_TRY(restart_at(0));
    const double frame_rate = track_.video()->frame_rate;
    if (!(seconds > 0) || !(frame_rate > 0)) return fill(header_size_);
    // Frames are counted from the start, one a frame period, as reading them times them; the fields of a frame count
    // once.
    // No file holds 2^63 frames, and a greater count would not convert.
    const auto last_frame = static_cast<uint64_t>(std::min(std::floor(seconds * frame_rate + 1e-6), 0x1p63));
    return has_start_codes_ ? seek_entry_point(last_frame) : seek_key_frame(last_frame);
}

// The last entry point whose first frame plays at or before the seek time wins.
Status VC1Splitter::seek_entry_point(uint64_t last_frame) {
    std::optional<uint64_t> entry;
    std::vector<uint8_t> sequence_header, entry_sequence_header;
    uint64_t frames = 0;
    for (;; frames++) {
        const Status status = measure_start_code_frame();
        if (status == Status::kEndOfStream) break;
        KVX_TRY(status);
        const ByteSpan unit = unread().first(unit_size_);
        const uint8_t code = unit[kStartCodePrefixSize];
        if (code == vc1::kSequenceCode) {
            const size_t end = find_start_code(unit, kStartCodePrefixSize + 1);
            sequence_header.assign(unit.begin(), unit.begin() + static_cast<ptrdiff_t>(std::min(end, unit.size())));
        }
        if (frames > last_frame) break;
        if (code == vc1::kSequenceCode || code == vc1::kEntryPointCode) {
            entry = buffer_position_ + start_;
            entry_sequence_header = code == vc1::kSequenceCode ? std::vector<uint8_t>{} : sequence_header;
        }
        start_ += unit_size_;
        unit_size_ = 0;
    }
    // A seek at or beyond the end of the last frame finds nothing.
    if (frames <= last_frame) return Status::kOk;
    if (!entry || *entry == 0) {
        KVX_TRY(restart_at(0));
        return fill(header_size_);
    }
    // An entry point without a sequence header before it is given the one in force.
    KVX_TRY(restart_at(*entry));
    buffer_ = std::move(entry_sequence_header);
    buffer_position_ = *entry - buffer_.size();
    return Status::kOk;
}

// The last key frame that plays at or before the seek time wins (the KEY bit of its frame header, SMPTE 421M Annex L).
Status VC1Splitter::seek_key_frame(uint64_t last_frame) {
    KVX_TRY(fill(header_size_));
    if (unread().size() < header_size_) return Status::kOk;
    std::vector<uint8_t> header(unread().begin(), unread().begin() + static_cast<ptrdiff_t>(header_size_));
    start_ += header_size_;
    unit_size_ = 0;
    std::optional<std::pair<uint64_t, uint64_t>> key;  // Its position, and how many frames come before it
    uint64_t frames = 0;
    for (; frames <= last_frame; frames++) {
        const Status status = measure_rcv_frame();
        if (status == Status::kEndOfStream) break;
        KVX_TRY(status);
        if (vc1::is_rcv_key_frame(unread())) key = {buffer_position_ + start_, frames};
        start_ += unit_size_;
        unit_size_ = 0;
    }
    // A seek at or beyond the end of the last frame finds nothing.
    if (frames <= last_frame) return Status::kOk;
    if (!key || key->second == 0) {
        KVX_TRY(restart_at(0));
        return fill(header_size_);
    }
    // NUMFRAMES, the first 24 bits, where the file states it.
    if (frame_count_ && *frame_count_ > key->second) {
        const uint64_t count = *frame_count_ - key->second;
        for (int byte = 0; byte < 3; ++byte) header[byte] = static_cast<uint8_t>(count >> 8 * byte);
    }
    KVX_TRY(restart_at(key->first));
    buffer_ = std::move(header);
    buffer_position_ = key->first - buffer_.size();
    return Status::kOk;
}

Status VC1Splitter::restart_at(uint64_t position) {
    KVX_TRY(position == 0 ? reader_->Reset() : reader_->MoveToPosition(position));
    buffer_.clear();
    buffer_position_ = position;
    start_ = 0;
    at_end_ = false;
    unit_size_ = header_size_;
    last_stamp_.reset();
    return Status::kOk;
}

bool VC1Splitter::has_rcv_header_near(size_t at, uint32_t stamp) const {
    if (at + vc1::kRcvFrameHeaderSize > unread().size()) return false;
    const ByteSpan header = unread().subspan(at);
    const uint32_t time = vc1::rcv_frame_time(header);
    // A frame without bytes shows the one before it again, later: zero bytes that damage left are no such frame.
    if (vc1::rcv_frame_size(header) == 0 && time <= stamp) return false;
    return (time > stamp ? time - stamp : stamp - time) <= kNearStamp;
}

bool VC1Splitter::is_followed_by_rcv_frame(size_t at, uint32_t stamp) {
    if (at + vc1::kRcvFrameHeaderSize > unread().size()) return false;
    const size_t size = vc1::rcv_frame_size(unread().subspan(at));
    if (size == 0 || size > kMostFrameSize) return false;
    const size_t next = at + vc1::kRcvFrameHeaderSize + size;
    if (fill(next + vc1::kRcvFrameHeaderSize) != Status::kOk) return false;
    return (at_end_ && next == unread().size()) || has_rcv_header_near(next, stamp);
}

/// A frame runs to the next frame header. Where its FRAMESIZE, which damage may have changed, leads neither to the
/// end of the input nor to a header whose stamp lies near those before, nor to one whose own size leads on to such a
/// header, the next header is the first place behind this one where a header with a stamp near those before is
/// followed by another: the frame runs to there, its header says so, and the decoder conceals what it lost of it. A
/// last frame that is cut short, with no header behind it, is handed out as far as it goes.
Status VC1Splitter::measure_rcv_frame() {
    using vc1::kRcvFrameHeaderSize;
    KVX_TRY(fill(kRcvFrameHeaderSize));
    if (unread().size() < kRcvFrameHeaderSize) return Status::kEndOfStream;
    const uint32_t own_stamp = vc1::rcv_frame_time(unread());
    const uint32_t stamp = last_stamp_.value_or(own_stamp);
    size_t size = kRcvFrameHeaderSize + vc1::rcv_frame_size(unread());
    // Zero bytes in place of the next header, as damage leaves them, stand where that header is, behind one that isn't.
    const auto is_zeroed_header = [&](size_t at) {
        const ByteSpan bytes = unread().subspan(std::min(at, unread().size()));
        return bytes.size() >= kRcvFrameHeaderSize &&
               std::all_of(bytes.begin(), bytes.begin() + kRcvFrameHeaderSize, [](uint8_t byte) { return byte == 0; });
    };
    const bool is_measured =
        size <= kMostFrameSize && fill(size + kRcvFrameHeaderSize) == Status::kOk &&
        ((at_end_ && size == unread().size()) || has_rcv_header_near(size, stamp) ||
         (!is_zeroed_header(0) && is_zeroed_header(size)) || is_followed_by_rcv_frame(size, stamp));
    if (!is_measured) {
        KVX_TRY(fill(kMostResync));
        for (size_t at = kRcvFrameHeaderSize; at + kRcvFrameHeaderSize <= std::min(unread().size(), kMostResync);
             ++at) {
            if (has_rcv_header_near(at, stamp) && is_followed_by_rcv_frame(at, stamp)) {
                size = at;
                // The header states the size that the frame has, for the decoder and for a copy.
                vc1::set_rcv_frame_size(std::span(buffer_).subspan(start_),
                                        static_cast<uint32_t>(at - kRcvFrameHeaderSize));
                break;
            }
        }
        KVX_TRY(fill(size));
    }
    if (has_rcv_header_near(0, stamp)) last_stamp_ = own_stamp;
    unit_size_ = std::min(size, unread().size());
    return Status::kOk;
}

Status VC1Splitter::measure_start_code_frame() {
    bool has_frame = false;
    for (size_t position = 0;;) {
        const ByteSpan bytes = unread();
        const size_t found = find_start_code(bytes, position);
        if (found + kStartCodePrefixSize < bytes.size()) {
            const uint8_t code = bytes[found + kStartCodePrefixSize];
            if (has_frame && vc1::begins_frame(code)) {
                unit_size_ = found;
                return Status::kOk;
            }
            has_frame |= code == vc1::kFrameCode;
            position = found + kStartCodePrefixSize + 1;
        } else if (at_end_) {
            unit_size_ = bytes.size();
            return bytes.empty() ? Status::kEndOfStream : Status::kOk;
        } else {
            position = std::max(position + kStartCodePrefixSize, bytes.size()) - kStartCodePrefixSize;
            KVX_TRY(fill(bytes.size() + 1));
        }
    }
}

Status VC1Splitter::ReadNextData(MediaData* out, uint32_t) {
    if (!reader_) return Status::kNotInitialized;
    if (!out) return Status::kNullPointer;
    if (unit_size_ == 0) KVX_TRY(has_start_codes_ ? measure_start_code_frame() : measure_rcv_frame());
    KVX_TRY(out->SetBuffer(buffer_.data() + start_, unit_size_));
    return out->SetDataSize(unit_size_);
}

Status VC1Splitter::LockNextData(MediaData* out, uint32_t track) {
    KVX_TRY(ReadNextData(out, track));
    start_ += unit_size_;
    unit_size_ = 0;
    return Status::kOk;
}

}  // namespace kvx
