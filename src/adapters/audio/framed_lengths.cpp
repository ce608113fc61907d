#include "adapters/audio/framed_lengths.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kovix::codecs {
namespace {

/// More than the longest header of the codings counted, where the frame's size stands.
constexpr size_t kHeaderReach = 8;

}  // namespace

FramedLengths::FramedLengths(const AudioStreamInfo& coded, FrameAt frame_at, FrameAt first_frame_at)
    : frame_at_(frame_at), first_frame_at_(first_frame_at ? first_frame_at : frame_at) {
    constexpr int kEveryRateDivides = 28'224'000;
    units_per_second_ = coded.sampleRate() > 0 ? coded.sampleRate() : kEveryRateDivides;
}

int64_t FramedLengths::advance(std::span<const uint8_t> packet) {
    const std::optional<size_t> tag = leading_tag_.tag_bytes(packet);
    packet = packet.subspan(std::min(tag.value_or(packet.size()), packet.size()));
    // Noted for `takeBack`, in the room of the last.
    last_.size = packet.size();
    last_.has_counted_first = has_counted_first_;
    last_.frame_units = frame_units_;
    last_.rest_of_frame = 0;
    last_.frames.clear();
    if (!cut_header_.empty()) {
        // The frame whose header the last packet cut began there, and was counted there.
        std::vector<uint8_t> header = std::exchange(cut_header_, {});
        const size_t cut = header.size();
        header.insert(header.end(), packet.begin(), packet.begin() + std::min(packet.size(), kHeaderReach));
        const std::optional<kvx::SoundFrame> frame = frame_at_(header);
        if (!frame || frame->size <= cut) return 0;
        rest_of_frame_ = frame->size - cut;
    }
    last_.rest_of_frame = rest_of_frame_;
    const size_t skipped = std::min(rest_of_frame_, packet.size());
    rest_of_frame_ -= skipped;
    return unitsOf(packet.subspan(skipped), skipped);
}

int64_t FramedLengths::takeBack(std::span<const uint8_t> rest) {
    // The counting goes back to where the part taken ends, which comes again as a packet of its own.
    const size_t taken = last_.size > rest.size() ? last_.size - rest.size() : 0;
    rest_of_frame_ = last_.rest_of_frame > taken ? last_.rest_of_frame - taken : 0;
    has_counted_first_ = last_.has_counted_first;
    frame_units_ = last_.frame_units;
    const std::vector<uint8_t> cut_header = std::exchange(cut_header_, {});
    int64_t units = 0;
    for (const CountedFrame& frame : last_.frames) {
        if (frame.at >= taken) {
            units += frame.units;
            continue;
        }
        has_counted_first_ = true;
        frame_units_ = frame.units;
        if (frame.size == 0) {
            cut_header_.assign(cut_header.begin(), cut_header.begin() + static_cast<std::ptrdiff_t>(taken - frame.at));
        } else {
            rest_of_frame_ = frame.at + frame.size > taken ? frame.at + frame.size - taken : 0;
        }
    }
    std::erase_if(last_.frames, [&](const CountedFrame& frame) { return frame.at >= taken; });
    last_.size = taken;
    return units;
}

int64_t FramedLengths::unitsOf(std::span<const uint8_t> bytes, size_t at) {
    if (rest_of_frame_ > 0) return 0;
    int64_t units = 0;
    for (std::optional<kvx::SoundFrame> frame; (frame = (has_counted_first_ ? frame_at_ : first_frame_at_)(bytes)) &&
                                               frame->size > 0 && frame->sample_rate > 0;) {
        has_counted_first_ = true;
        frame_units_ = std::llround(frame->samples * units_per_second_ / frame->sample_rate);
        units += frame_units_;
        last_.frames.push_back({at, frame->size, frame_units_});
        if (frame->size > bytes.size()) {
            rest_of_frame_ = frame->size - bytes.size();
            return units;
        }
        bytes = bytes.subspan(frame->size);
        at += frame->size;
    }
    // A header cut short behind frames in step, of this packet or the last, begins a frame of the stream, which lasts
    // as long as the one before.
    if (frame_units_ > 0 && !bytes.empty() && bytes.size() < kHeaderReach) {
        cut_header_.assign(bytes.begin(), bytes.end());
        last_.frames.push_back({at, 0, frame_units_});
        units += frame_units_;
    }
    return units;
}

}  // namespace kovix::codecs
