/*
 * Gathers the pieces of an elementary stream in one buffer and cuts frames off its front. Places
 * in the stream are offsets that count its bytes and keep growing when the buffer is emptied, and
 * packet records sorted by offset tell which times and input position belong to a byte. A caller
 * pushes payloads, then asks for frames until none comes; the virtual `cut_frame` decides where a
 * frame ends, and `take_frame` moves its bytes out.
 */
#include "media/systems/frames/frame_constructor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "media/h264/nal_unit.h"
#include "media/mpeg2/headers/start_codes.h"
#include "media/systems/syntax/codes.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {

Status FrameConstructor::PushData(const Payload& payload) {
    // Checked before anything changes, so a refused payload leaves the open bytes and the packet
    // records as they were.
    if (end() - begin() + payload.bytes.size() > kMaxFrameSize) return Status::kBufferTooSmall;
    if (payload.kind != Payload::Kind::kContinuation || packets_.empty()) {
        // A last packet that brought no bytes makes room for the new one, so no two records share
        // an offset.
        if (!packets_.empty() && packets_.back().offset == end()) packets_.pop_back();
        packets_.push_back(
            {end(), payload.times, payload.position, payload.kind == Payload::Kind::kRaw, payload.clock_part});
        // With no open bytes left, the new packet begins at begin(), and the record of the spent
        // one goes, along with times that no frame took.
        discard_before(begin());
    }
    // Skipped bytes are moved out only when the block would otherwise have to grow.
    if (skipped_ > 0 && buffer_.size() + payload.bytes.size() > buffer_.capacity()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(skipped_));
        skipped_ = 0;
    }
    buffer_.insert(buffer_.end(), payload.bytes.begin(), payload.bytes.end());
    return Status::kOk;
}

bool opens_coded_sequence(ByteSpan payload, TrackType type) {
    const auto code_at = [&](size_t at) -> std::optional<uint8_t> {
        if (at + kStartCodeSize > payload.size()) return std::nullopt;
        return payload[at + kStartCodePrefixSize];
    };
    // Only the zeros that may pad a stream stand before its first unit.
    const size_t first = find_start_code(payload);
    if (!std::all_of(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(first),
                     [](uint8_t b) { return b == 0; }))
        return false;
    const std::optional<uint8_t> code = code_at(first);
    if (!code) return false;
    switch (type) {
        case TrackType::kMpeg1Video:
        case TrackType::kMpeg2Video: return *code == mpeg2::start_code::kSequenceHeader;
        case TrackType::kH264: {
            using h264::NalUnitType;
            std::optional<uint8_t> unit = code;
            if (h264::nal_unit_type(*unit) == NalUnitType::kAccessUnitDelimiter)
                unit = code_at(find_start_code(payload, first + kStartCodeSize));
            return unit && h264::nal_unit_type(*unit) == NalUnitType::kSps;
        }
        default: return false;
    }
}

std::optional<Frame> FrameConstructor::ParseNextFrame() {
    auto frame = cut_frame();
    if (!frame) return frame;
    // Some writers repeat a time stamp on every packet of a picture, or on both its fields. A whole picture that
    // begins a packet of its own and a coded sequence with the time of the one before begins a piece that was joined
    // on, and keeps it.
    const double time = frame->times.presentation;
    const bool joins = frame->begins_packet && !frame->is_field && opens_coded_sequence(frame->bytes, track_.type);
    // Less than half a tick apart counts as the same stamp. Since `last_time_` is set even for a
    // frame without a time, frames stamped T, T, none, T come out as T, none, none, T.
    if (std::abs(time - last_time_) * systems::kTimeStampRate < 0.5 && !joins) frame->times = {};
    last_time_ = time;
    return frame;
}

void FrameConstructor::DropUnparsedData() {
    // `begin_` moves up to the end rather than back to 0, so `received_bytes` keeps its count.
    discard_before(end());
    packets_.clear();
    ended_ = false;
    reads_from_start_ = false;
    last_time_ = kNoTime;
}

std::optional<Frame> FrameConstructor::cut_frame() {
    if (begin() == end()) return std::nullopt;
    return take_frame(end(), take_times(begin()));
}

TimeStamps FrameConstructor::take_times(Offset offset) {
    // The packet that holds `offset` is the one before the first that begins beyond it: with
    // packets at 0 and 500, offset 499 belongs to the first and 500 to the second.
    const auto following = std::ranges::upper_bound(packets_, offset, {}, &PacketRecord::offset);
    return following == packets_.begin() ? TimeStamps{} : std::exchange(std::prev(following)->times, {});
}

TimeStamps FrameConstructor::times_at(Offset offset) const {
    const auto following = std::ranges::upper_bound(packets_, offset, {}, &PacketRecord::offset);
    return following == packets_.begin() ? TimeStamps{} : std::prev(following)->times;
}

bool FrameConstructor::same_packet(Offset first, Offset second) const {
    const auto packet_of = [&](Offset offset) {
        return std::ranges::upper_bound(packets_, offset, {}, &PacketRecord::offset);
    };
    return packet_of(first) == packet_of(second);
}

Frame FrameConstructor::take_frame(Offset offset, TimeStamps times) {
    const size_t size = offset - begin_;
    const PacketRecord& packet = packets_.front();
    Frame frame = {.times = times,
                   .position = packet.position + (packet.is_raw ? begin_ - packet.offset : 0),
                   .begins_packet = packet.offset == begin_ && !packet.is_raw,
                   .clock_part = packet.clock_part};
    // The smaller part is copied: of 1000 bytes, a frame of 600 keeps the block and 400 move,
    // while a frame of 400 is copied out.
    if (skipped_ == 0 && size >= buffer_.size() - size) {
        std::vector<uint8_t> rest = take_spare(size + size / 4);
        rest.reserve(size + size / 4);
        rest.assign(buffer_.begin() + static_cast<ptrdiff_t>(size), buffer_.end());
        buffer_.resize(size);
        frame.bytes = std::exchange(buffer_, std::move(rest));
        // The new block already starts at `offset`, so `discard_before` must find nothing more to
        // skip.
        begin_ = offset;
    } else {
        const ByteSpan bytes = bytes_from(begin_).first(size);
        frame.bytes.assign(bytes.begin(), bytes.end());
    }
    discard_before(offset);
    return frame;
}

void FrameConstructor::GiveBack(std::vector<uint8_t>&& spare) {
    if (spare.capacity() == 0) return;
    spare.clear();
    if (spares_.size() < kMostSpares) {
        spares_.push_back(std::move(spare));
    } else if (auto smallest = std::ranges::min_element(spares_, {}, &std::vector<uint8_t>::capacity);
               smallest->capacity() < spare.capacity()) {
        *smallest = std::move(spare);
    }
}

std::vector<uint8_t> FrameConstructor::take_spare(size_t size) {
    if (spares_.empty()) return {};
    // The smallest that holds `size`, or else the largest, which grows the least.
    auto chosen = std::ranges::max_element(spares_, {}, &std::vector<uint8_t>::capacity);
    // Where even the largest is too small, no other passes the test and the largest stays chosen.
    for (auto spare = spares_.begin(); spare != spares_.end(); ++spare)
        if (spare->capacity() >= size && spare->capacity() < chosen->capacity()) chosen = spare;
    std::vector<uint8_t> taken = std::move(*chosen);
    *chosen = std::move(spares_.back());
    spares_.pop_back();
    return taken;
}

void FrameConstructor::discard_before(Offset offset) {
    skipped_ += offset - begin_;
    if (skipped_ == buffer_.size()) {
        buffer_.clear();
        skipped_ = 0;
    }
    // The last record stays even when its bytes are used up, because a continuation may still add
    // to that packet.
    begin_ = offset;
    while (packets_.size() > 1 && packets_[1].offset <= offset) packets_.pop_front();
}

std::optional<Frame> PesFrameConstructor::cut_frame() {
    // A packet's length is known only once the next one begins, so the last one waits for the end
    // of the stream.
    if (packets().size() < 2) return ended() ? FrameConstructor::cut_frame() : std::nullopt;
    return take_frame(packets()[1].offset, take_times(begin()));
}

}  // namespace kvx
