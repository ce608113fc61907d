// The H.263 encoder: I and P pictures, custom formats and clocks, and optionally Annexes D, F, I and T.
#pragma once

#include <string>

#include "media/h26x/encoding/picture_encoder_base.h"
#include "media/h26x/encoding/rate_control.h"
#include "media/h26x/h263_coding/encoding/picture_coder.h"
#include "media/h26x/h263_coding/picture_header.h"

namespace kvx {

struct H263EncoderParams : VideoEncoderParams {
    KVX_CLASS_IDENTITY(H263EncoderParams, VideoEncoderParams);

    Status ReadParamFile(const char* path) override;
    /// The message for the first setting that is wrong, or empty.
    std::string check() const;

    int Width = 352;
    int Height = 288;
    int TimeResolution = 30000;  ///< Ticks a second,
    int TimeIncrement = 1001;    ///< and a picture.
    int quantIPic = 7;
    int quantPPic = 7;
    /// Pictures from one I picture to the next. Where more than 132, each macroblock is coded intra again at least
    /// once in each 132 codings, a few of them in each P picture.
    int IPicdist = 10;
    int PPicdist = 1;
    int PPicsearchWidth = 15;
    int PPicsearchHeight = 15;
    int SearchMethod = 1;  ///< 0 searches the whole window.
    int PelAccuracy = 2;   ///< 1 keeps to whole samples.
    int AdvancedPrediction = 0;
    int CollectDistortion = 0;
    int AdvancedIntraCoding = 0;
    int UMVMode = 0;  ///< Annex D: 1 in the plain header, 2 in the extended one, 3 there without a limit.
    int ModifiedQuantization = 0;
    int RateControl = 0;
    int BitRate = 400000;
    int SceneChangeThreshold = 50;  ///< A larger percentage of intra macroblocks makes an I picture.
    int AllowSkip = 1;
    int GOBHeaders = 0;  ///< 2 aligns them to bytes.
    int PARWidth = 12;
    int PARHeight = 11;
};

class H263VideoEncoder final : public h26x::PictureEncoderBase {
public:
    /// Takes an `H263EncoderParams` or plain `VideoEncoderParams`. The pixel aspect of those goes into custom formats.
    Status Init(BaseCodecParams* params) override;
    Status GetInfo(BaseCodecParams* params) override;
    /// Makes the next picture intra.
    Status Reset() override;

private:
    Outcome encode(h26x::PictureRef source, double time, BitWriter& bits) override;
    size_t required_space() const override { return required_space_; }

    void set_up_clock();
    void set_up_header();
    bool set_up_rate_control();
    int quant_for(h263::PictureType type) const;
    /// What the pictures after an I picture, up to the next, save at the rate where each is a repeat of `macroblocks`.
    int64_t pays_back(int macroblocks) const;
    /// Codes `source` as a P picture that shows the reference again, every macroblock uncoded, in place of a picture
    /// that the bits can't hold: the reconstruction stays that of the reference.
    Outcome repeat_reference(h263::CodingPlan plan, h26x::Picture& source, double time, BitWriter& bits);

    H263EncoderParams params_;
    h263::PictureHeader header_;
    int temporal_step_ = 1;
    int next_rounding_ = 1;
    std::optional<h26x::PictureRateControl> rate_control_;
    size_t required_space_ = 0;
    int64_t most_picture_bits_ = 0;  ///< BPPmaxKb, in bits
    int64_t picture_count_ = 0;
    int64_t next_intra_ = 0;
};

std::unique_ptr<H263VideoEncoder> create_h263_video_encoder();

}  // namespace kvx
