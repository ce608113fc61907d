// The MPEG-4 Visual encoder. Each call gives at most one VOP, in coding order and with the time of its own picture.
// With B-VOPs the first calls give none, and calls without input give the rest and then `kEndOfStream`.
#pragma once

#include <deque>

#include "media/h26x/encoding/picture_encoder_base.h"
#include "media/mpeg4/encoder/layer_encoder.h"

namespace kvx {

class MPEG4VideoEncoder final : public h26x::PictureEncoderBase {
public:
    /// Waits for the B-VOP coded ahead: it writes into `ahead_bits_` from a picture in `due_`.
    ~MPEG4VideoEncoder() override { layer_.reset(); }
    /// Takes an `MPEG4EncoderParams` or plain `VideoEncoderParams`.
    Status Init(BaseCodecParams* params) override;
    Status GetInfo(BaseCodecParams* params) override;
    /// Restarts rate control for another bit rate or frame rate; `kUnsupported` if neither differs.
    Status SetParams(BaseCodecParams* params) override;
    Status Reset() override;
    Status Close() override;

    /// How the following pictures show a static sprite: a pair for each warping point, in half samples.
    Status SetWarping(std::span<const int> du, std::span<const int> dv, int brightness_change_factor);

private:
    struct Input {
        h26x::PictureRef picture;
        double time;
        bool is_b_picture;
        bool is_ahead = false;  ///< Being coded into `ahead_bits_`.
    };

    Outcome encode(h26x::PictureRef source, double time, BitWriter& bits) override;
    bool copies_source() const override { return true; }
    void accept(h26x::PictureRef source, double time);
    /// Copies the host's picture into the macroblock rows from `first_row` to `end_row`, and fills what lies beyond
    /// its edges in its last macroblocks as the settings ask.
    void take_source(h26x::Picture& source, int first_row, int end_row) const;

    MPEG4EncoderParams params_;
    std::optional<mpeg4::LayerEncoder> layer_;
    int64_t input_count_ = 0;
    bool has_written_headers_ = false;
    std::deque<Input> waiting_;  ///< For their future reference.
    std::deque<Input> due_;      ///< In coding order.
    BitWriter ahead_bits_;
};

std::unique_ptr<MPEG4VideoEncoder> mpeg4_video_encoder_new();

}  // namespace kvx
