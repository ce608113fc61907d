// The frame in front of an elementary file's stream that tells a player of the whole stream, as an MP3 file's "Xing"
// or "Info" header tells its frames: written before the first frame, and written again over itself once all are in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kovix::codecs {

class HeaderFrame {
public:
    virtual ~HeaderFrame() = default;

    /// As it stands before the stream, to be written in front of its first frame.
    virtual std::span<const uint8_t> bytes() const = 0;
    /// Counts the stream bytes written after it, however they are cut into pieces.
    virtual void count(std::span<const uint8_t> bytes) = 0;
    /// Before the end: seconds at the end of the stream that are decoded but not presented, as its encoder tells them.
    virtual void setLeadOut(double seconds) = 0;
    /// Before the end: how long the stream plays from the start of its first frame, as a source's edit ends it; what
    /// its frames hold beyond is decoded but not presented.
    virtual void setPresentedLength(double seconds) = 0;
    /// The frame that tells what has been counted, to be written over the first.
    virtual std::vector<uint8_t> completed() const = 0;
};

/// Finds the place of a header frame made for a stream that has none, as the stream's first pieces come, and makes it.
class HeaderFrameMaker {
public:
    virtual ~HeaderFrameMaker() = default;

    /// How many bytes of the next piece go before the header frame: all, while a tag in front of the stream goes on.
    /// Nothing where so short a start can't tell whether a tag opens the stream.
    virtual std::optional<size_t> bytesAhead(std::span<const uint8_t> piece) = 0;
    /// The header frame for the stream that `bytes` begin; null where they begin none that it can tell.
    virtual std::unique_ptr<HeaderFrame> madeFor(std::span<const uint8_t> bytes) const = 0;
};

}  // namespace kovix::codecs
