#include "media/systems/frames/frame_constructor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "media/systems/syntax/codes.h"

namespace kvx {

Status FrameConstructor::PushData(const Payload& payload) {
    if (buffer_.GetDataSize() + payload.bytes.size() > kMaxFrameSize) return Status::kBufferTooSmall;
    if (payload.kind != Payload::Kind::kContinuation || packets_.empty()) {
        if (!packets_.empty() && packets_.back().offset == end()) packets_.pop_back();
        packets_.push_back({end(), payload.times, payload.position, payload.kind == Payload::Kind::kRaw});
        discard_before(begin());
    }
    buffer_.Append(payload.bytes);
    return Status::kOk;
}

std::optional<Frame> FrameConstructor::ParseNextFrame() {
    auto frame = cut_frame();
    if (!frame) return frame;
    // Some writers repeat a time stamp on every packet of a picture, or on both its fields.
    const double time = frame->times.presentation;
    if (std::abs(time - last_time_) * systems::kTimeStampRate < 0.5) frame->times = {};
    last_time_ = time;
    return frame;
}

void FrameConstructor::DropUnparsedData() {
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
    const auto following = std::ranges::upper_bound(packets_, offset, {}, &PacketRecord::offset);
    return following == packets_.begin() ? TimeStamps{} : std::exchange(std::prev(following)->times, {});
}

bool FrameConstructor::same_packet(Offset first, Offset second) const {
    const auto packet_of = [&](Offset offset) {
        return std::ranges::upper_bound(packets_, offset, {}, &PacketRecord::offset);
    };
    return packet_of(first) == packet_of(second);
}

Frame FrameConstructor::take_frame(Offset offset, TimeStamps times) {
    const ByteSpan bytes = buffer_.GetData().first(offset - begin_);
    const PacketRecord& packet = packets_.front();
    Frame frame = {.bytes = {bytes.begin(), bytes.end()},
                   .times = times,
                   .position = packet.position + (packet.is_raw ? begin_ - packet.offset : 0)};
    discard_before(offset);
    return frame;
}

void FrameConstructor::discard_before(Offset offset) {
    buffer_.Consume(offset - begin_);
    begin_ = offset;
    while (packets_.size() > 1 && packets_[1].offset <= offset) packets_.pop_front();
}

std::optional<Frame> PesFrameConstructor::cut_frame() {
    if (packets().size() < 2) return ended() ? FrameConstructor::cut_frame() : std::nullopt;
    return take_frame(packets()[1].offset, take_times(begin()));
}

}  // namespace kvx
