// How long the packets of coded sound last, as the stream itself tells, for a container that gives them no times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "corvana/stream_info.h"

namespace kovix::codecs {

/// Counts the lengths of one stream's packets, in units of which `unitsPerSecond` make a second.
class PacketLengths {
public:
    virtual ~PacketLengths() = default;

    /// 0 until the stream's headers tell.
    virtual double unitsPerSecond() const = 0;
    /// Whether a packet is one of the headers that the stream sends among its packets, which hold no sound and take
    /// no time.
    virtual bool isHeader(std::span<const uint8_t> /*packet*/) const { return false; }
    /// Reads such a header: the units a second, once the headers tell them.
    virtual std::optional<double> readHeader(std::span<const uint8_t> /*packet*/) { return std::nullopt; }
    /// How long the next packet lasts.
    virtual int64_t advance(std::span<const uint8_t> packet) = 0;
    /// What to uncount of the last packet, of which `rest` was not taken and comes again as a packet of its own.
    virtual int64_t takeBack(std::span<const uint8_t> rest) = 0;
};

/// One frame of coded sound, as the header in front of it tells.
struct SoundFrame {
    size_t bytes = 0;
    int samples = 0;
    int sample_rate = 0;  ///< Of those samples: an ADTS header tells that of the core, below that of any SBR.
};

/// The lengths of a coding whose every frame begins with a header that tells its size, its samples and their rate.
/// They are counted in samples at the rate that the description states, or where it states none, in units that every
/// frame's rate divides; a frame may state another rate.
class FramedLengths final : public PacketLengths {
public:
    /// The frame that `bytes` begin with, if they begin with one.
    using FrameAt = std::optional<SoundFrame> (*)(std::span<const uint8_t> bytes);

    FramedLengths(const AudioStreamInfo& coded, FrameAt frame_at);
    /// Null where `coded` describes no sound.
    static std::unique_ptr<PacketLengths> of(const StreamInfo& coded, FrameAt frame_at);

    double unitsPerSecond() const override { return units_per_second_; }
    int64_t advance(std::span<const uint8_t> packet) override { return unitsOf(packet); }
    int64_t takeBack(std::span<const uint8_t> rest) override { return unitsOf(rest); }

private:
    int64_t unitsOf(std::span<const uint8_t> bytes) const;

    FrameAt frame_at_;
    double units_per_second_;
};

}  // namespace kovix::codecs
