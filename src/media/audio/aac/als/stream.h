// A stream of lossless audio as a codec sees it: frames in, little-endian PCM of the original depth out.
#pragma once

#include <memory>

#include "media/audio/aac/als/frame_decoder.h"
#include "media/audio/frame_clock.h"
#include "media/core/codec.h"

namespace kvx::als {

class Stream {
public:
    /// An access unit holds whole frames. An elementary stream may be cut anywhere.
    enum class Framing { kAccessUnits, kElementary };

    /// Null for what can't be decoded: RLS-LMS prediction, or frames of absurd size.
    static std::unique_ptr<Stream> open(const Config& config, Framing framing);

    Stream(const Config& config, Framing framing) : frames_(config), framing_(framing) {}

    /// Decodes one frame. A damaged one takes the rest of the input with it, and gives kInvalidStream with silence. The
    /// last frame of a stream whose CRC differs gives kInvalidStream with its samples.
    Status decode_frame(MediaData& in, MediaData& out);

    /// kNothingDecoded, with only the buffer sizes, until the first frame.
    Status describe(BaseCodecParams& params) const;

    /// The input goes on at a random access point, which its time tells. Until a reset the frames follow on from the
    /// first, whatever time the first has: a container may hold the whole track back, as an empty edit does.
    void reset();
    /// The stream begins at this time of the input, which its first frame given may lie beyond, as after a seek: the
    /// frames are placed by their times from there on, so that the last one takes the length that remains.
    void start_at(double seconds);

    /// Of the whole stream, in seconds.
    float duration() const;

private:
    const Config& config() const { return frames_.config(); }
    int pcm_bytes(int length) const { return length * config().channels * config().bits_per_sample() / 8; }
    int input_unit_bytes() const;
    int next_length() const;
    void interleave(uint8_t* pcm);
    /// Runs the stream's CRC over a frame of output, and false if the last frame ends with another one.
    bool check_crc(std::span<const uint8_t> pcm, bool last_frame);

    FrameDecoder frames_;
    Framing framing_;
    int64_t frame_index_ = 0;
    bool position_known_ = true;  ///< false from a reset to the next frame, whose time then tells where it stands
    double start_ = 0;            ///< the input's time of the first frame of the stream
    int frames_output_ = 0;
    uint32_t crc_ = 0;            ///< over the frames from the first on
    int64_t crc_next_frame_ = 0;  ///< -1 once a frame was damaged or skipped
    FrameClock clock_;
};

}  // namespace kvx::als
