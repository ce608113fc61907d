// The stage that changes a picture's colour format, or copies it.
#pragma once

#include <memory>

#include "media/video/processing/stage.h"

namespace kvx {

/// `kNotImplemented`, with nothing written, for a pair of formats that takes more than one pass. A copy narrows deep
/// samples for an 8-bit target and applies the range mapping of VC-1 pictures.
class ColorSpaceConversion final : public ProcessingStage {
public:
    KVX_CLASS_IDENTITY(ColorSpaceConversion, BaseCodec);

private:
    Status Process(const VideoData& in, VideoData& out) override;
};

std::unique_ptr<ColorSpaceConversion> create_color_space_conversion();

/// Paints the first 16x16 cells of plane 0, and the chroma that goes with them, as far as the picture reaches. `a`, `b`
/// and `c` are the components in the order of the planes, or of a YUY2 group. For the 8-bit 4:2:0 and packed 4:2:2
/// formats only.
Status fill_top_left_block(VideoData& picture, uint8_t a, uint8_t b, uint8_t c);

}  // namespace kvx
