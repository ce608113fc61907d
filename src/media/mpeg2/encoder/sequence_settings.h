// The encoder's settings, checked and completed, and the values of the sequence header that follow from them.
#pragma once

#include <string>

#include "media/mpeg2/coding/picture_samples.h"
#include "media/mpeg2/encoder/mpeg2_encoder_params.h"
#include "media/mpeg2/headers/levels.h"

namespace kvx::mpeg2 {

/// Why `SequenceSettings::check` refuses, as a clause without a full stop; `status` stays kOk where it doesn't.
struct SequenceRefusal {
    Status status = Status::kOk;
    std::string reason;
};

class SequenceSettings {
public:
    /// All that this doesn't refuse can be corrected.
    static SequenceRefusal check(const MPEG2EncoderParams& wanted);

    explicit SequenceSettings(const MPEG2EncoderParams& wanted);

    /// Also fits the buffer to the rate. Both stay within the level.
    void set_bit_rate(int bit_rate);

    const MPEG2EncoderParams& params() const { return params_; }
    const FrameFormat& format() const { return format_; }
    const LevelLimits& limits() const { return limits_; }
    bool is_mpeg1() const { return params_.info.stream_type == VideoStreamType::kMpeg1; }
    bool is_progressive() const { return params_.info.interlace_type == InterlaceType::kProgressive; }
    bool controls_rate() const { return params_.rateControlMode % 2 != 0; }
    bool chooses_types() const { return params_.gopFlags & MPEG2EncoderParams::kAutomaticPictureTypes; }
    /// How many P pictures in a row may predict a macroblock before it is coded intra again; 0 for no limit.
    int forced_update_period() const;
    double bits_per_frame() const { return params_.info.bit_rate / params_.info.frame_rate; }
    /// Whether the pictures' vbv_delay states a constant rate: one that the rate control keeps, which leaves each frame
    /// twice the least that its pictures take, and a buffer of several frames.
    bool states_constant_rate() const;
    /// The least rate that rate control keeps, in bit/s and the header's units: twice what the pictures' headers take
    /// (below it their vbv_delay would state no constant rate, and the coarsest pictures outgrow it).
    int least_bit_rate() const;
    /// The rate asked for, raised to a 500th of the raw frames' rate, in the header's units; 0 where none is asked.
    int usable_bit_rate() const;
    /// The headers of each picture (72 bits, as many again for MPEG-2's coding extension) and about 80 bits a row of
    /// macroblocks for its slice: a picture of a single row takes twice what its slice does.
    double least_bits_per_frame() const {
        constexpr double kPictureHeaderBits = 72, kLeastBitsPerRow = 80;
        const int pictures = params_.fieldPictures ? 2 : 1;
        return pictures * kPictureHeaderBits * (is_mpeg1() ? 1 : 2) +
               kLeastBitsPerRow * ((params_.info.height + 15) / 16);
    }

    /// The reciprocals of the weights, or null for the default matrix.
    const float* intra_reciprocals() const { return params_.customIntraMatrix ? intra_reciprocals_.data() : nullptr; }
    const float* non_intra_reciprocals() const {
        return params_.customNonIntraMatrix ? non_intra_reciprocals_.data() : nullptr;
    }

    Sequence headers() const;

    /// frame_rate_code, and the factor n / d of its extension.
    struct FrameRateCode {
        int code;
        int n = 1;
        int d = 1;

        double rate() const { return frame_rate_of_code(code) * n / d; }
    };

private:
    void settle_picture_format();
    void settle_profile_and_level();
    void settle_search_ranges();
    void settle_matrices();
    int frame_bytes() const { return format_.mb_count() * format_.block_count() * 64; }
    bool meets_constrained_parameters() const;
    /// The least buffer that the encoder chooses, in the units of vbv_buffer_size: one that holds an I picture.
    int least_vbv_buffer_size() const;

    MPEG2EncoderParams params_;
    FrameFormat format_;
    LevelLimits limits_;
    int aspect_ratio_code_;
    FrameRateCode frame_rate_code_;
    std::array<float, 64> intra_reciprocals_;
    std::array<float, 64> non_intra_reciprocals_;
};

}  // namespace kvx::mpeg2
