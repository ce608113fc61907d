// Inputs that have no demultiplexer and are cut into units of one size: frames, pictures and constant-rate audio.
#pragma once

#include "corvana/media_sample.h"
#include "corvana/stream.h"
#include "corvana/stream_info.h"

namespace kovix::corvana {

struct RawInput {
    Ref<codecs::StreamInfo> info;  ///< Completed by what the picture or the decoder tells.
    int unit_size = 0;
    /// A picture file, read whole: each of its pictures is a unit.
    Ref<codecs::MediaBuffer> pictures{};
};

/// Fails the job, naming what of the pin is wrong, where raw pictures that it describes have no size.
void refuseUnsizedFrames(const codecs::StreamInfo& pin_info);

/// `stream` is open, and afterwards ready for the first unit to be read.
RawInput prepareRawInput(Stream& stream, const codecs::StreamInfo& pin_info);

}  // namespace kovix::corvana
