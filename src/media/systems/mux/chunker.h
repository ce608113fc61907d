// A chunker turns the units that a multiplexer is given into chunks: it finds their access units, supplies the times
// that are missing and codes PCM.
#pragma once

#include <memory>

#include "media/systems/mux/linear_buffer.h"
#include "media/systems/mux/multiplex_plan.h"

namespace kvx {

struct InputUnit {
    ByteSpan bytes;
    double presentation_time = kNoTime;
    double decoding_time = kNoTime;      ///< Before the presentation time, or absent
    std::shared_ptr<const void> holder;  ///< Of the bytes, as for `MediaData`
};

class Chunker {
public:
    virtual ~Chunker() = default;

    /// May hold the unit, or a part of it, back.
    virtual void put(const InputUnit& unit, MPEG2MuxerLinearBuffer& buffer) = 0;
    /// Commits what was held back, at the end of the input.
    virtual void finish(MPEG2MuxerLinearBuffer& /*buffer*/) {}
};

std::unique_ptr<Chunker> make_video_chunker(const StreamPlan& stream);
/// How long before it is shown the first picture of a video stream whose units bring no decoding times is decoded:
/// the first reference picture of MPEG video a picture ahead; H.264 by as many pictures as the sequence parameter set
/// in front of `first_unit` states that the stream reorders, else by a few.
double video_decoding_lead(bool is_h264, double frame_rate, ByteSpan first_unit = {});
/// `cuts_frames`: MPEG audio and AC-3 get a chunk for each frame, as a writer needs that fills packets across units.
std::unique_ptr<Chunker> make_audio_chunker(const StreamPlan& stream, bool cuts_frames);

}  // namespace kvx
