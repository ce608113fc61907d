// The lengths of the packets of a coding whose every frame begins with a header that tells its size, its samples and
// their rate, for the decoders of such codings to declare.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "api/packet_lengths.h"
#include "corvana/stream_info.h"
#include "media/audio/id3_skipper.h"
#include "media/audio/sound_frame.h"

namespace kovix::codecs {

/// Counts in samples at the rate that the description states, or where it states none, in units that every frame's
/// rate divides; a frame may state another rate. Packets may cut the stream anywhere, as a host's pieces of an
/// elementary stream do: a packet lasts as long as the frames that begin in it, behind the ID3v2 tag that may open
/// the stream.
class FramedLengths final : public PacketLengths {
public:
    /// The frame that `bytes` begin with, if they begin with one.
    using FrameAt = std::optional<kvx::SoundFrame> (*)(std::span<const uint8_t> bytes);

    /// `first_frame_at`, where the stream's first frame is read otherwise: as one that may hold a header of no sound.
    FramedLengths(const AudioStreamInfo& coded, FrameAt frame_at, FrameAt first_frame_at = nullptr);

    double unitsPerSecond() const override { return units_per_second_; }
    int64_t advance(std::span<const uint8_t> packet) override;
    /// The rest may begin inside a frame, as a decoder that gathers bytes into units of its own leaves it: what it
    /// gives back is the frames that begin in the rest.
    int64_t takeBack(std::span<const uint8_t> rest) override;

private:
    /// Of the frames that begin in `bytes`, `at` bytes into the last packet, from the first on, where a frame begins.
    /// The bytes of the last that lie beyond them, or a header that they cut short, wait for the next packet.
    int64_t unitsOf(std::span<const uint8_t> bytes, size_t at);

    /// A frame that begins in the last packet, behind its leading tag; of a size of 0 where its header is cut short.
    struct CountedFrame {
        size_t at = 0;
        size_t size = 0;
        int64_t units = 0;
    };
    /// The last packet, behind its leading tag, as `takeBack` goes back into it.
    struct LastPacket {
        size_t size = 0;
        size_t rest_of_frame = 0;  ///< Bytes in front of its first frame, of a frame begun before it
        bool has_counted_first = false;
        int64_t frame_units = 0;  ///< Of the last frame counted before it
        std::vector<CountedFrame> frames;
    };

    FrameAt frame_at_;
    FrameAt first_frame_at_;
    double units_per_second_;
    kvx::Id3Skipper leading_tag_;
    size_t rest_of_frame_ = 0;  ///< Bytes of the last frame counted that are still to come
    bool has_counted_first_ = false;
    int64_t frame_units_ = 0;  ///< Of the last frame counted
    LastPacket last_;
    /// The end of the last packet, where frames counted up to it and it ends too short for the next header.
    std::vector<uint8_t> cut_header_;
};

}  // namespace kovix::codecs
