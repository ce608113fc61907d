// The VC-1 encoder (SMPTE 421M): progressive I, P and B pictures, with start codes in the advanced profile and as an
// RCV file in the others.
#pragma once

#include <deque>

#include "media/core/codec.h"
#include "media/vc1/encoder/motion_search.h"
#include "media/vc1/encoder/rate_control.h"
#include "media/vpp/video_processing.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx {

struct VC1EncoderParams : VideoEncoderParams {
    KVX_CLASS_IDENTITY(VC1EncoderParams, VideoEncoderParams);

    /// For `profile`.
    static constexpr int kSimple = 0, kMain = 4, kAdvanced = 12;

    int GOPLength = 0;      ///< 0 counts as 1.
    int BFramesLength = 0;  ///< Between anchors.
    bool Deblocking = false;
    int ConstQuantization = 0;  ///< Unless 0: twice the quantiser, plus a half step; 2 to 62.
    bool FastUVMC = true;
    int QuantType = 3;  ///< QUANTIZER.
};

/// Plain `VideoEncoderParams` give the advanced profile, in groups of 12 pictures with up to 4 B pictures in a row.
class VC1VideoEncoder final : public VideoEncoder {
public:
    Status Init(BaseCodecParams* params) override;
    /// Appends at most one picture to `out`. After `kBufferTooSmall` the next call offers that picture again.
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    /// The stream's header is not written again.
    Status Reset() override;
    Status SetParams(BaseCodecParams* params) override { return Init(params); }

    /// What a decoder shows for the picture that was coded last, if there is one.
    const PaddedPicture* Reconstruction() const { return reconstruction_ ? &reconstruction_->picture : nullptr; }

private:
    struct Source {
        PaddedPicture picture;
        vc1::PictureType type;
        double time;
    };

    Status configure(VC1EncoderParams settings);
    Status load(VideoData& input, PaddedPicture& picture);
    Status admit(VideoData& input);
    void schedule_as_anchor(vc1::PictureType type);
    vc1::PictureHeader make_header(vc1::PictureType type);
    void encode(const Source& source);

    VC1EncoderParams settings_;
    vc1::Sequence sequence_;
    std::optional<vc1::RateControl> rate_control_;  ///< From `Init` to `Close`.
    bool has_written_header_ = false;
    int accepted_count_ = 0;
    int rounding_ = 0;

    std::deque<Source> waiting_;    ///< In display order: B pictures whose second anchor is still to come.
    std::deque<Source> scheduled_;  ///< In coding order.
    std::vector<PaddedPicture> spare_pictures_;
    VideoProcessing converter_;

    vc1::FramePool pool_;
    std::shared_ptr<vc1::Frame> reconstruction_;
    vc1::Reference anchors_[2];  ///< The older and the newer.
    vc1::CoarsePicture coarse_anchors_[2];

    BitWriter bits_;
    std::vector<uint8_t> coded_;  ///< The first of `scheduled_`, until it is handed out.
};

}  // namespace kvx
