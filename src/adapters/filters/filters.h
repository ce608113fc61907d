// The filters between two forms of uncompressed video. Each takes one frame a call, and none holds a frame back.
#pragma once

#include <functional>

#include "api/codec.h"

namespace kovix::codecs {

/// Changes the colour format, the stride and the order of the rows, and takes YCbCr from full to video range or back
/// where the descriptions' ranges differ (`is_full_range`) and the output isn't RGB. A pair of formats that it can't
/// convert opens, and fails with `NotImplemented` at the first frame.
Ref<Codec> create_color_format_filter();
/// Whether that filter converts pictures of one colour format to the other.
bool converts_color_format(int from, int to);

/// Takes `DeinterlaceParams`, and keeps the field that is shown first.
Ref<Codec> create_deinterlace_filter();

/// Drops and repeats frames to put them on the output's time grid. May take `FrameRateParams`.
Ref<Codec> create_frame_rate_filter();
/// The same, but in real time it reads the seconds of `clock`, which never goes back, in place of the steady clock.
Ref<Codec> create_frame_rate_filter(std::function<double()> clock);

/// Takes `ResizeParams`: crops the input, scales the rest to the output less its margins, and paints those.
Ref<Codec> create_video_resize_filter();

/// Takes `VideoOverlayParams`. Without an output sample it draws into the input, which it then doesn't consume.
Ref<Codec> create_video_overlay_filter();

}  // namespace kovix::codecs
