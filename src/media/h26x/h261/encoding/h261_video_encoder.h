// The H.261 encoder, for CIF and QCIF.
#pragma once

#include "media/h26x/encoding/picture_encoder_base.h"
#include "media/h26x/encoding/rate_control.h"

namespace kvx {

struct H261EncoderParams : VideoEncoderParams {
    KVX_CLASS_IDENTITY(H261EncoderParams, VideoEncoderParams);

    Status ReadParamFile(const char* path) override;
    /// The message for the first setting that is wrong, or null.
    const char* check() const;

    int frameWidth = 352;
    int frameHeight = 288;
    int quantIFrame = 7;
    int quantPFrame = 7;
    /// Pictures from one intra picture to the next. Where more than 132, each macroblock is coded intra again at least
    /// once in each 132 codings, a few of them in each picture.
    int IFramedist = 50;
    int PFramesearchWidth = 15;
    int PFramesearchHeight = 15;
    int searchMethod = 1;  ///< 0 searches the whole window.
    int calcPSNR = 0;
    int frameRateDivisor = 1;  ///< Of 29.97 Hz
    int rateControl = 0;
    int bitRate = 0;
    int frameSkipping = 1;
    int bufferSize = 0;  ///< In units of 1024 bits
};

class H261VideoEncoder final : public h26x::PictureEncoderBase {
public:
    /// Takes an `H261EncoderParams` or plain `VideoEncoderParams`.
    Status Init(BaseCodecParams* params) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Reset() override { return Status::kNotImplemented; }

    /// With `calcPSNR`, the squared errors so far in Y, Cb and Cr.
    const std::array<int64_t, 3>& error_sums() const { return error_sums_; }

private:
    Outcome encode(h26x::PictureRef source, double time, BitWriter& bits) override;
    /// What the pictures after an intra picture, up to the next, save at the rate where each is a repeat.
    int64_t pays_back(const h26x::Picture& picture) const;
    size_t required_space() const override { return required_space_; }

    H261EncoderParams params_;
    std::optional<h26x::PictureRateControl> rate_control_;
    size_t required_space_ = 0;
    int64_t most_picture_bits_ = 0;
    int64_t picture_count_ = 0;
    int64_t next_intra_ = 0;
    std::array<int64_t, 3> error_sums_{};
};

std::unique_ptr<H261VideoEncoder> create_h261_video_encoder();

}  // namespace kvx
