// How long the packets of coded sound last, as the stream itself tells, for a container that gives them no times.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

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

}  // namespace kovix::codecs
