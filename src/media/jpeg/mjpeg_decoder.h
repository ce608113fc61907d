// Motion JPEG: one JPEG image for each frame, or one for each field.
#pragma once

#include <optional>

#include "media/core/codec.h"
#include "media/jpeg/jpeg_decoder.h"

namespace kvx {

/// Delivers 4:2:0 images as YUV420 and 4:2:2 images as YUY2, both at full range, and all others as BGR24. Images of
/// half the height that the stream declares are fields, and are woven in pairs.
class MJPEGVideoDecoder : public VideoDecoder {
public:
    Status Init(BaseCodecParams* params) override;
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    Status Close() override;
    Status Reset() override;

    Status ResetSkipMode() override { return Status::kNotImplemented; }
    Status SetSkipMode(int) override { return Status::kNotImplemented; }
    int SkippedFrameCount() override { return 0; }

private:
    Status decode_image(MediaData& in);
    Status prepare_frame(int width, int height, ColorFormat format);

    std::optional<jpeg::CJPEGDecoder> decoder_;
    int declared_height_ = 0;
    std::optional<int> second_field_parity_;  ///< While a frame has only its first field.
    bool damaged_ = false;
};

}  // namespace kvx
