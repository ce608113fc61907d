// The three ways in which the MPEG-4 encoder finds its quantisers: fixed, VOP by VOP, or macroblock by macroblock.
#pragma once

#include <optional>

#include "media/h26x/encoding/rate_control.h"
#include "media/mpeg4/encoder/encoder_params.h"

namespace kvx::mpeg4 {

class RateControl {
public:
    /// With rate control, the bit rate of `settings` is at least `frame_rate`.
    RateControl(const Mpeg4EncoderSettings& settings, double frame_rate);

    /// The quantiser with which a VOP starts.
    int quant(FrameType type) const;

    void start_vop(FrameType type);
    /// After each macroblock, with the VOP's size so far and the macroblock's quantiser. Gives the next one's change.
    int next_dquant(size_t vop_bits, int quant) { return is_by_macroblock_ ? step_macroblock(vop_bits, quant) : 0; }
    /// Whether `next_dquant` may give anything but 0.
    bool changes_quant() const { return is_by_macroblock_; }
    void end_vop(FrameType type, size_t vop_bits, int quant);

private:
    int step_macroblock(size_t vop_bits, int quant);

    int quant_i_, quant_p_, quant_b_;
    int min_quant_;
    std::optional<h26x::PictureRateControl> by_vop_;

    bool is_by_macroblock_ = false;
    int64_t bit_rate_;
    int64_t bits_per_vop_;
    int macroblock_count_;
    int intra_distance_;
    int64_t savings_ = 0;
    struct Vop {
        int step = 1;
        int64_t macroblock_target = 0;
        int64_t macroblocks = 0;
        int64_t bits = 0;
        int64_t quant_sum = 0;
    } vop_;
};

}  // namespace kvx::mpeg4
