// The frame of an "Xing" or "Info" header in front of a copy into an MPEG audio file: the source's, whose encoder's tag
// keeps its delay, made to tell the frames that the copy holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/audio/mpeg/headers/info_header.h"

namespace kovix::codecs {

class MpaHeaderFrame {
public:
    /// Nothing where `frame` is not the frame of such a header.
    static std::optional<MpaHeaderFrame> of(std::span<const uint8_t> frame);

    /// As it stands in the source, to be written before the first frame of the copy.
    std::span<const uint8_t> bytes() const { return bytes_; }
    /// Counts a frame written after it.
    void count(std::span<const uint8_t> frame);
    /// The frame that tells what has been counted. Where the copy doesn't hold all the source's frames, its end is
    /// no longer the one whose padding the tag tells, and the tag tells none.
    std::vector<uint8_t> completed() const;

private:
    MpaHeaderFrame(std::span<const uint8_t> frame, const kvx::mpa::InfoHeader& info);

    std::vector<uint8_t> bytes_;
    kvx::mpa::InfoHeader info_;
    std::optional<uint32_t> source_frames_;
    std::optional<uint64_t> source_bytes_;
    std::vector<uint64_t> offsets_;
    uint64_t frame_bytes_ = 0;
    kvx::mpa::InfoCrc crc_;
};

}  // namespace kovix::codecs
