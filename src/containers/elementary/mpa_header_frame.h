// The frame of an "Xing" or "Info" header in front of a copy into an MPEG audio file: the source's, whose encoder's tag
// keeps its delay, made to tell the frames that the copy holds; or one made for a stream whose rate varies, which
// tells its frames alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "api/header_frame.h"
#include "media/audio/id3_skipper.h"
#include "media/audio/mpeg/headers/info_header.h"

namespace kovix::codecs {

class MpaHeaderFrame final : public HeaderFrame {
public:
    /// Nothing where `frame` is not the frame of such a header. For the frame of a "VBRI" header, one made for the
    /// stream.
    static std::optional<MpaHeaderFrame> of(std::span<const uint8_t> frame);
    /// A new one for the Layer III stream that `bytes` begin, telling `delay` samples at its start to be left out
    /// where there is one; nothing where they begin no such stream.
    static std::optional<MpaHeaderFrame> made_for(std::span<const uint8_t> bytes,
                                                  std::optional<int> delay = std::nullopt);

    /// As it stands in the source, to be written before the first frame of the copy.
    std::span<const uint8_t> bytes() const override { return bytes_; }
    /// Counts the frames of stream bytes written after it, however they are cut into pieces.
    void count(std::span<const uint8_t> bytes) override;
    /// A made frame tells it as the padding of the last frame, to which the decoder's delay adds. A source's frame
    /// keeps the padding that its tag tells.
    void setLeadOut(double seconds) override;
    /// A made frame tells what its frames hold beyond as the padding, a source's keeps its own.
    void setPresentedLength(double seconds) override;
    /// The frame that tells what has been counted. Where the copy doesn't hold all the source's frames, its end is
    /// no longer the one whose padding the tag tells, and the tag tells none. Where the frames couldn't be counted,
    /// it stays as it stands.
    std::vector<uint8_t> completed() const override;

private:
    MpaHeaderFrame(std::span<const uint8_t> frame, const kvx::mpa::InfoHeader& info);

    std::vector<uint8_t> bytes_;
    kvx::mpa::InfoHeader info_;
    std::optional<uint32_t> source_frames_;
    std::optional<uint64_t> source_bytes_;
    std::vector<uint64_t> offsets_;
    uint64_t frame_bytes_ = 0;
    uint64_t next_frame_at_ = 0;        ///< Of the frame whose header comes next, from the end of this frame
    std::vector<uint8_t> next_header_;  ///< Its bytes that have come so far
    bool is_counted_ = true;            ///< Until a frame has no header that tells its size
    int first_bitrate_index_ = 0;
    int sample_rate_ = 0;
    int frame_samples_ = 0;
    std::optional<double> presented_length_;  ///< Seconds from the start of the first frame
    std::optional<int> padding_;              ///< As an encoder told it
    bool rate_varies_ = false;
    bool is_made_ = false;  ///< Not the source's, which keeps its name
    kvx::mpa::InfoCrc crc_;
};

/// A header frame made for a stream goes in front of its first frame, behind the ID3v2 tag that may open it. The
/// sound codecs' own step over the tag finds its end.
class MpaHeaderFrameMaker final : public HeaderFrameMaker {
public:
    /// `delay`: samples at the start of the stream to be left out, which the made frame tells.
    explicit MpaHeaderFrameMaker(std::optional<int> delay) : delay_(delay) {}

    std::optional<size_t> bytesAhead(std::span<const uint8_t> piece) override { return leading_tag_.tag_bytes(piece); }
    std::unique_ptr<HeaderFrame> madeFor(std::span<const uint8_t> bytes) const override;

private:
    kvx::Id3Skipper leading_tag_;
    std::optional<int> delay_;
};

}  // namespace kovix::codecs
