// What the encoder objects of H.261, H.263 and MPEG-4 Visual have in common: taking pictures and handing out bytes.
#pragma once

#include <optional>

#include "media/core/codec.h"
#include "media/h26x/macroblock/picture.h"
#include "media/video/forced_updates.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::h26x {

class PictureEncoderBase : public VideoEncoder {
public:
    /// Appends at most one coded picture to `out`. After `kBufferTooSmall` nothing is consumed or written, and the call
    /// is to be repeated with more room.
    Status ProcessFrame(MediaData* in, MediaData* out) final;
    Status Close() override;

    /// What a decoder makes of the picture that was coded last.
    const Picture* reconstruction() const { return reconstruction_.get(); }

protected:
    struct Outcome {
        Status status = Status::kOk;
        FrameType type = FrameType::kNone;
        double time = kNoTime;
    };

    /// The last step of `Init`; the size of the pictures is that of `info`.
    Status open(BaseCodecParams* params, const VideoStreamRecord& info);
    bool is_open() const { return width_ > 0; }
    /// Room for any picture.
    int largest_output() const;

    /// `source` is null to ask for a held picture. Otherwise it is a copy, padded to whole macroblocks, that the
    /// encoder may replace by its reconstruction.
    virtual Outcome encode(PictureRef source, double time, BitWriter& bits) = 0;
    /// Whether `encode` copies the samples of `host_picture()` into `source` itself, as it needs them.
    virtual bool copies_source() const { return false; }
    /// The picture that the host gave the call in progress, while `encode` runs; null for a call without one.
    const VideoData* host_picture() const { return host_picture_; }
    /// The room without which no picture is begun, in bytes.
    virtual size_t required_space() const { return 0; }

    /// After an intra picture the period begins again; after a P picture each intra macroblock begins it again and each
    /// one that was predicted and sent counts. A sent prediction counts whether or not it carried coefficients.
    void count_codings(const Picture& picture, bool is_intra);

    PictureRef reconstruction_;
    ForcedUpdates forced_updates_;

private:
    bool accepts(const VideoData* picture) const;

    int width_ = 0;
    int height_ = 0;
    PicturePool pool_;
    BitWriter bits_;
    std::optional<Outcome> undelivered_;
    const VideoData* host_picture_ = nullptr;
};

}  // namespace kvx::h26x
