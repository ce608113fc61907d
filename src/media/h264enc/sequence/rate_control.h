// Rate control: one quantiser for I and P pictures and one for B pictures, steered after every coded unit (a frame or
// a slice) so that the mean size returns to the target and the accumulated deviation to zero.
#pragma once

#include <cstdint>

#include "media/h264enc/picture/picture.h"
#include "media/h264enc/sequence/h264_encoder_params.h"

namespace kvx::h264::enc {

/// Samples per frame, counting those of the auxiliary picture, times the largest bit depth, in bytes.
int64_t raw_frame_size(const H264EncoderParams& params);

class H264RateControl {
public:
    H264RateControl(const H264EncoderParams& params, int units_per_frame);

    /// QPY for the next unit.
    int qp(PictureType type) const { return (type == PictureType::kB ? b_qp_ : qp_) - qp_offset_; }
    void set_qp(PictureType type, int qp);

    /// Enters a unit that was coded with qp(type) into the averages.
    void account(PictureType type, int64_t bits);
    /// Moves the quantisers, by three steps at most. Units that were coded side by side share one move.
    void steer(PictureType type);

    /// Whether the rate leaves less than an eighth of a bit a luma sample.
    bool is_low_rate() const { return low_rate_; }
    /// Whether no unit has been accounted yet.
    bool is_fresh() const { return produced_bits_ == 0; }
    /// For a unit of `type` that came to `bits` at `used_qp`, `coded_bits` of them slice data: the quantiser at which
    /// it takes its share of the rate, three units' for an I unit, as it costs a few P units; `used_qp` where its
    /// headers alone take the share.
    int qp_for_share(PictureType type, int used_qp, int64_t coded_bits, int64_t bits) const;
    /// The quantisers start from `qp`; what was spent stays counted.
    void start_at(int qp);
    /// The quantiser to code a unit of this size again with, or qp(type) if the size will do.
    int qp_for_oversized(PictureType type, int64_t bits) const;

private:
    /// How many units the controller looks back.
    struct Memory {
        int qp_window;
        int size_window;
        int buffer_divisor;  ///< A deviation of this many units' bits drives the quantiser to its maximum.
        /// Whether every I unit enters the mean size. Where not, the I pictures that stand between others are left
        /// out; a controller that steers once a picture counts those that follow another I picture, as a stream
        /// coded intra has no other sizes. One that steers each slice does so several times a picture, and keeps the
        /// rate by its deviation alone.
        bool averages_i_units;
    };
    static constexpr Memory kConstantRate = {8, 4, 8, true};
    static constexpr Memory kVariableRate = {100, 30, 100, false};

    int target_qp() const;

    Memory memory_;
    bool steers_pictures_;  ///< Each unit is a whole picture
    bool low_rate_;
    int units_per_second_;
    /// At low rates: what the latest I unit that stands between others took beyond its budget and those after it
    /// have not yet paid back, and how many of the second from it are still to come.
    struct {
        int64_t excess = 0;
        int units_left = 0;
    } payback_;
    bool follows_i_unit_ = false;
    int64_t bits_per_unit_;
    int64_t produced_bits_ = 0;
    int64_t target_bits_ = 0;

    // Quantisers are QP'Y, from 1 to max_qp_.
    int qp_offset_;
    int max_qp_;
    int qp_;
    int b_qp_;
    int previous_qp_;

    double mean_inverse_qp_;
    double mean_size_;
};

}  // namespace kvx::h264::enc
