// What the decoder asks of each layer.
#pragma once

#include <span>

#include "media/audio/mpeg/decoder/frame_finder.h"
#include "media/audio/mpeg/multichannel.h"

namespace kvx::mpa {

class LayerDecoder {
public:
    enum class Result {
        kDecoded,
        kDamaged,    ///< Silence takes the frame's place.
        kSkipped,    ///< The frame needs data from before the start of the stream.
        kFalseSync,  ///< It is no frame after all.
    };

    virtual ~LayerDecoder() = default;

    virtual Result decode(const Frame& frame, FramePcm& pcm) = 0;
    /// For a frame whose check word fails: it gives silence, but what it holds for the frames behind it is kept.
    virtual Result conceal(const Frame&) { return Result::kDamaged; }

    /// The channels of a multichannel stream, which its first frame fixes. Null for one or two channels.
    virtual const McHeader* multichannel_layout() const { return nullptr; }
};

}  // namespace kvx::mpa
