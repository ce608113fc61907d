/*
 * Refills a stack of frames from windows of the input that step back towards its start.
 * `ReadFrame` pops from `frames_` and has `FillWindow` read forwards through the next window once
 * it is empty. `window_end_` links the refills: it is where the groups already gathered begin, and
 * 0 means that nothing is left, so `Start` must come first.
 */
#include "media/systems/demux/reverse_reader.h"

#include <algorithm>

namespace kvx {
namespace {

// Leaves `frame` empty, with `kOk`, when the input has ended and the constructor holds no more.
Status next_frame(StreamParser& parser, int track, FrameConstructor& constructor, std::optional<Frame>& frame) {
    while (!(frame = constructor.ParseNextFrame())) {
        PacketInfo packet;
        const Status status = parser.GetNextData(packet);
        if (status == Status::kEndOfStream) {
            constructor.PushEndOfStream();
            frame = constructor.ParseNextFrame();
            break;
        }
        KVX_TRY(status);
        if (packet.track == track) KVX_TRY(constructor.PushData(packet.payload));
    }
    return Status::kOk;
}

}  // namespace

void ReverseReader::Start(uint64_t position) {
    window_end_ = position;
    frames_.clear();
}

Status ReverseReader::ReadFrame(StreamParser& parser, int track, FrameConstructor& constructor, Frame& frame) {
    while (frames_.empty()) {
        if (window_end_ == 0) return Status::kEndOfStream;
        KVX_TRY(FillWindow(parser, track, constructor));
    }
    frame = std::move(frames_.back());
    frames_.pop_back();
    return Status::kOk;
}

void ReverseReader::Shrink(uint64_t distance) {
    // Clamped, as the unsigned position would wrap below 0.
    if (frames_.empty() && distance >= window_size_) window_end_ -= std::min(distance, window_end_);
}

Status ReverseReader::FillWindow(StreamParser& parser, int track, FrameConstructor& constructor) {
    const uint64_t window_start = window_end_ - std::min(window_size_, window_end_);
    parser.SetPosition(window_start);
    constructor.Reset();
    constructor.EnterAt(window_start);

    std::vector<std::vector<Frame>> groups;
    for (std::optional<Frame> frame;;) {
        KVX_TRY(next_frame(parser, track, constructor, frame));
        if (!frame) break;
        // Where types are not told, every picture stands for itself.
        const bool starts_group = frame->type == FrameType::kI || frame->type == FrameType::kNone;
        // The last group is read on past the window's end until another group starts, since that
        // one was given out before.
        if (frame->position >= window_end_ && (starts_group || groups.empty())) break;
        if (starts_group) groups.emplace_back();
        if (!groups.empty()) groups.back().push_back(std::move(*frame));
    }

    // Tested first: with no group at the very start, doubling would go on for ever.
    if (window_start == 0)
        window_end_ = 0;
    else if (groups.empty())
        window_size_ *= 2;
    else
        window_end_ = groups.front().front().position;
    // Groups I1 P1 and I2 P2 are stored as P1 I1 P2 I2, so popping from the back gives I2 P2 I1
    // P1.
    for (std::vector<Frame>& group : groups) std::move(group.rbegin(), group.rend(), std::back_inserter(frames_));
    return Status::kOk;
}

}  // namespace kvx
