// The three ways in which the MPEG-4 encoder finds its quantisers: fixed, VOP by VOP, or macroblock by macroblock.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "media/h26x/encoding/rate_control.h"
#include "media/mpeg4/encoder/encoder_params.h"
#include "media/video/video_buffer.h"

namespace kvx::mpeg4 {

class RateControl {
public:
    /// With rate control, the bit rate of `settings` is at least `frame_rate`. With a `buffer`, no VOP is given a
    /// quantiser at which it would be expected to empty it.
    RateControl(const Mpeg4EncoderSettings& settings, double frame_rate, std::optional<VideoBuffer> buffer = {});

    /// Whether the quantisers are taken from what the first intra and predicted VOPs cost, coded once to learn it.
    bool calibrates() const { return by_vop_.has_value(); }
    /// For a VOP that came to `vop_bits` at `quant`: the quantiser at which it would take its share of the rate, three
    /// shares for an intra VOP, as it costs a few predicted ones.
    int quant_for_share(FrameType type, size_t vop_bits, int quant) const;
    /// The quantisers start from `quant`; what was spent stays counted.
    void start_at(int quant);

    /// The quantiser with which a VOP starts.
    int quant(FrameType type) const { return std::max(wanted_quant(type), least_quant(type)); }
    /// The finest quantiser at which a VOP of `type` is expected to leave the buffer some bits.
    int least_quant(FrameType type) const;
    const std::optional<VideoBuffer>& buffer() const { return buffer_; }
    /// The bits that the buffer holds for the next VOP; no bound without one.
    int64_t room() const { return buffer_ ? buffer_->fullness() : INT64_MAX; }
    /// Of a VOP at the coarsest quantiser: the bits that a player's buffer at the rate holds for it.
    int64_t player_room() const { return player_ ? player_->player_room() : INT64_MAX; }
    /// The most that an intra VOP coded next should take from the buffer.
    int64_t intra_allowance() const;
    /// Whether an intra VOP of `bits` at the coarsest quantiser is more than a player's buffer holds by its time and
    /// than the repeats up to the next intra VOP pay back.
    bool outruns(int64_t bits) const { return player_ && intra_reserve_.outruns(*player_, bits, intra_distance_); }
    /// What a VOP of not coded macroblocks came to.
    void repeat_coded(int64_t bits) { intra_reserve_.repeat_coded(bits); }
    /// Counts a B-VOP that is coded elsewhere before the next.
    void expect_b_vop() {
        if (since_reference_) ++since_reference_->b_vops;
    }

    /// The quantisers of its macroblocks stay at `least_quant` or above.
    void start_vop(FrameType type, int least_quant = 0);
    /// After each macroblock, with the VOP's size so far and the macroblock's quantiser. Gives the next one's change.
    int next_dquant(size_t vop_bits, int quant) { return is_by_macroblock_ ? step_macroblock(vop_bits, quant) : 0; }
    /// Whether `next_dquant` may give anything but 0.
    bool changes_quant() const { return is_by_macroblock_; }
    void end_vop(FrameType type, size_t vop_bits, int quant) { end_vop(type, vop_bits, quant, vop_bits); }
    /// For a VOP that came to `vop_bits` at `quant`, more than the buffer held, and was sent as `sent_bits` that copy
    /// its references: the estimates learn what the content costs, and the buffer loses what was sent.
    void end_vop(FrameType type, size_t vop_bits, int quant, size_t sent_bits);

private:
    int wanted_quant(FrameType type) const;
    int step_macroblock(size_t vop_bits, int quant);
    using Complexities = std::array<int64_t, 3>;  ///< Bits times quantiser of the last I-, P- and B-VOP
    /// What a VOP of `type` may take from `buffer`.
    int64_t allowance(FrameType type, const VideoBuffer& buffer, const Complexities& complexities) const;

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
        int least_quant = 1;
    } vop_;

    std::optional<VideoBuffer> buffer_;
    /// The buffer that the stream states may hold many seconds at a low rate, which a player doesn't wait for.
    std::optional<VideoBuffer> player_;
    Complexities complexities_{};
    IntraReserve intra_reserve_;
    // B-VOPs take their quantisers from the buffer and the costs as the last reference left them, and from the
    // expected sizes of the B-VOPs since, so that one coded beside the B-VOP before it is given the same.
    struct SinceReference {
        VideoBuffer buffer;
        Complexities complexities;
        int b_vops = 0;
    };
    std::optional<SinceReference> since_reference_;
};

}  // namespace kvx::mpeg4
