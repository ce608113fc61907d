// The uncompressed forms of a coded stream: what encoders take and decoders give.
#pragma once

#include "corvana/stream_info.h"

namespace kovix::codecs {

/// `coded`'s sound as signed 16-bit samples in the machine's order, at its rate and on its speakers.
Ref<StreamInfo> pcm_16_bit_form_of(const StreamInfo& coded);

/// `coded`'s pictures as frames of `color_format`, top row first and rows without padding, at its size and rate.
Ref<StreamInfo> frame_form_of(const StreamInfo& coded, int color_format);

}  // namespace kovix::codecs
