// The lengths of the packets of a coding whose every frame begins with a header that tells its size, its samples and
// their rate, for the decoders of such codings to declare.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "api/packet_lengths.h"
#include "corvana/stream_info.h"
#include "media/audio/sound_frame.h"

namespace kovix::codecs {

/// Counts in samples at the rate that the description states, or where it states none, in units that every frame's
/// rate divides; a frame may state another rate.
class FramedLengths final : public PacketLengths {
public:
    /// The frame that `bytes` begin with, if they begin with one.
    using FrameAt = std::optional<kvx::SoundFrame> (*)(std::span<const uint8_t> bytes);

    FramedLengths(const AudioStreamInfo& coded, FrameAt frame_at);

    double unitsPerSecond() const override { return units_per_second_; }
    int64_t advance(std::span<const uint8_t> packet) override { return unitsOf(packet); }
    int64_t takeBack(std::span<const uint8_t> rest) override { return unitsOf(rest); }

private:
    int64_t unitsOf(std::span<const uint8_t> bytes) const;

    FrameAt frame_at_;
    double units_per_second_;
};

}  // namespace kovix::codecs
